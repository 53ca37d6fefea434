// gnuplot gets the data file and the picture's file name as script arguments
// (gnuplot -c script data picture), so no name is ever parsed by a shell or
// quoted into the script.
#include "plot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char **environ;

namespace korvel_sim {
namespace {

const char kScript[] = R"gp(# korvel-sim --plot: reported against true values
data = ARG1
out = ARG2
if (out[strlen(out)-3:] eq "svg") { set terminal svg size 1000,1250 dynamic font "sans,11" } \
else { set terminal pngcairo size 1000,1250 font "sans,10" }
set output out
set datafile separator ","
set key top right
set grid
set multiplot layout 5,1 title "Korvel on the simulated board: reported (points) and true (line)"
set lmargin 12
set ylabel "roll (deg)"
plot data using 1:2 with lines lw 2 lc rgb "#999999" title "true", \
     data using 1:7 with linespoints pt 7 ps 0.4 lc rgb "#1f77b4" title "reported"
set ylabel "pitch (deg)"
plot data using 1:3 with lines lw 2 lc rgb "#999999" title "true", \
     data using 1:8 with linespoints pt 7 ps 0.4 lc rgb "#ff7f0e" title "reported"
set ylabel "yaw (deg)"
plot data using 1:4 with lines lw 2 lc rgb "#999999" title "true", \
     data using 1:9 with linespoints pt 7 ps 0.4 lc rgb "#2ca02c" title "reported"
set ylabel "altitude (m)"
plot data using 1:5 with lines lw 2 lc rgb "#999999" title "true", \
     data using 1:10 with linespoints pt 7 ps 0.4 lc rgb "#d62728" title "reported"
set ylabel "temperature (C)"
set xlabel "simulated time (s)"
plot data using 1:6 with lines lw 2 lc rgb "#999999" title "true", \
     data using 1:11 with linespoints pt 7 ps 0.4 lc rgb "#9467bd" title "reported"
unset multiplot
)gp";

// A temporary file that removes itself.
struct TempFile {
  std::string path;
  explicit TempFile(const char *stem) {
    const char *dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
      path.clear();
    } else {
      close(fd);
    }
  }
  ~TempFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

}  // namespace

std::string plot(const std::string &file, const std::vector<Row> &rows) {
  TempFile data("korvel-plot-data"), script("korvel-plot-script");
  if (data.path.empty() || script.path.empty()) return "cannot create a temporary file for gnuplot";
  {
    std::ofstream d(data.path);
    char line[256];
    for (const Row &r : rows) {
      const auto &t = r.mark->truth;
      const auto &p = *r.report;
      std::snprintf(line, sizeof line, "%.4f,%.3f,%.3f,%.3f,%.3f,%.3f,%.2f,%.2f,%.2f,%.2f,%.1f\n",
                    static_cast<double>(r.mark->start) / 1e9, t.roll_deg, t.pitch_deg, t.yaw_deg, t.altitude_m,
                    t.temperature_c, p.roll, p.pitch, p.yaw, p.altitude_m, p.temperature_c);
      d << line;
    }
    std::ofstream s(script.path);
    s << kScript;
    if (!d || !s) return "cannot write the temporary files for gnuplot";
  }
  std::string prog = "gnuplot";
  std::string c = "-c";
  std::string out = file;
  std::vector<char *> argv{prog.data(), c.data(), script.path.data(), data.path.data(), out.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::string("cannot run gnuplot (install gnuplot-nox): ") + std::strerror(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "lost the gnuplot process";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "gnuplot could not draw '" + file + "'";
  return {};
}

}  // namespace korvel_sim
