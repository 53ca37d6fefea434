// gnuplot gets the data file and the picture's file name as script arguments
// (gnuplot -c script data picture), so no name is ever parsed by a shell or
// quoted into the script.
#include "plot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char **environ;

namespace korvel_sim {
namespace {

const char kScript[] = R"gp(# korvel-sim --plot: reported against true values
# ARG1 data file, ARG2 picture, ARG3 svg or png, ARG4..ARG7 altitude and
# temperature ranges (after the averages have filled), ARG8 yaw axis note.
data = ARG1
out = ARG2
if (ARG3 eq "svg") { set terminal svg size 1000,1250 dynamic font "sans,11" } \
else { set terminal pngcairo size 1000,1250 font "sans,10" }
set output out
set datafile separator ","
set key top right
set grid
set multiplot layout 5,1 title "Korvel on the simulated board: reported (points) and true (line)"
set lmargin 12
set offsets 0, 0, graph 0.05, graph 0.05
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
set yrange [ARG4:ARG5]
plot data using 1:5 with lines lw 2 lc rgb "#999999" title "true", \
     data using 1:10 with linespoints pt 7 ps 0.4 lc rgb "#d62728" title "reported"
set ylabel "temperature (C)"
set yrange [ARG6:ARG7]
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
  // The averages fill over the first 16 reports: the ranges leave that ramp out.
  double alt_lo = 1e300, alt_hi = -1e300, temp_lo = 1e300, temp_hi = -1e300;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto &t = rows[i].mark->truth;
    const auto &p = *rows[i].report;
    alt_lo = std::min({alt_lo, t.altitude_m});
    alt_hi = std::max({alt_hi, t.altitude_m});
    temp_lo = std::min({temp_lo, t.temperature_c});
    temp_hi = std::max({temp_hi, t.temperature_c});
    if (i >= 16) {
      alt_lo = std::min(alt_lo, p.altitude_m);
      alt_hi = std::max(alt_hi, p.altitude_m);
      temp_lo = std::min(temp_lo, p.temperature_c);
      temp_hi = std::max(temp_hi, p.temperature_c);
    }
  }
  if (rows.empty()) alt_lo = alt_hi = temp_lo = temp_hi = 0;
  auto margin = [](double &lo, double &hi, double least) {
    double m = std::max((hi - lo) * 0.1, least);
    lo -= m;
    hi += m;
  };
  margin(alt_lo, alt_hi, 1.0);
  margin(temp_lo, temp_hi, 0.5);
  {
    std::ofstream d(data.path);
    char line[256];
    for (const Row &r : rows) {
      const auto &t = r.mark->truth;
      const auto &p = *r.report;
      // Reported yaw drawn on the turn nearest the true heading, so that
      // +-180 deg does not look like a jump.
      double yaw = p.yaw + 360.0 * std::round((t.yaw_deg - p.yaw) / 360.0);
      std::snprintf(line, sizeof line, "%.4f,%.3f,%.3f,%.3f,%.3f,%.3f,%.2f,%.2f,%.2f,%.2f,%.1f\n",
                    static_cast<double>(r.mark->start) / 1e9, t.roll_deg, t.pitch_deg, t.yaw_deg, t.altitude_m,
                    t.temperature_c, p.roll, p.pitch, yaw, p.altitude_m, p.temperature_c);
      d << line;
    }
    std::ofstream s(script.path);
    s << kScript;
    if (!d || !s) return "cannot write the temporary files for gnuplot";
  }
  std::string prog = "gnuplot";
  std::string c = "-c";
  std::string out = file;
  std::string kind = file.size() >= 4 && file.compare(file.size() - 4, 4, ".svg") == 0 ? "svg" : "png";
  std::vector<std::string> ranges;
  for (double v : {alt_lo, alt_hi, temp_lo, temp_hi}) ranges.push_back(std::to_string(v));
  std::vector<char *> argv{prog.data(), c.data(), script.path.data(), data.path.data(), out.data(), kind.data(),
                           ranges[0].data(), ranges[1].data(), ranges[2].data(), ranges[3].data(), nullptr};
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
