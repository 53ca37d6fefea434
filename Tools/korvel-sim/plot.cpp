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
#include <stdexcept>
#include <vector>

// POSIX leaves this declaration to the program; gnuplot is started with the same environment.
extern char **environ;

namespace korvel_sim {
namespace {

// The column numbers follow the order in which PlotSpool::add writes a row: 1 is the time, 2 to 6
// the true values, 7 to 11 the reported ones. Change both together.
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

// A temporary file's name (made by mkstemp, so no other program's file);
// empty if none can be made.
std::string temp_path(const char *stem) {
  const char *dir = std::getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + stem + "-XXXXXX";
  // mkstemp replaces the X's in place, hence the writable buffer, and creates the file. Only the
  // descriptor is closed here; the file stays, and the caller has to remove it.
  const int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  return path;
}

}  // namespace

PlotSpool::PlotSpool() : data_path_(temp_path("korvel-plot-data")) {
  if (!data_path_.empty()) data_ = std::fopen(data_path_.c_str(), "w");
  if (data_ == nullptr) {
    // The destructor does not run when the constructor throws, so the file already made is removed
    // here.
    if (!data_path_.empty()) std::remove(data_path_.c_str());
    throw std::runtime_error("cannot create a temporary file for gnuplot");
  }
}

PlotSpool::~PlotSpool() {
  if (data_ != nullptr) std::fclose(data_);
  std::remove(data_path_.c_str());
}

bool PlotSpool::add(const run::ReportMark &mark, const console::Report &p) {
  const sim::Truth &t = *mark.truth;
  alt_lo_ = std::min(alt_lo_, t.altitude_m);
  alt_hi_ = std::max(alt_hi_, t.altitude_m);
  temp_lo_ = std::min(temp_lo_, t.temperature_c);
  temp_hi_ = std::max(temp_hi_, t.temperature_c);
  if (rows_ >= 16) {
    alt_lo_ = std::min(alt_lo_, p.altitude_m);
    alt_hi_ = std::max(alt_hi_, p.altitude_m);
    temp_lo_ = std::min(temp_lo_, p.temperature_c);
    temp_hi_ = std::max(temp_hi_, p.temperature_c);
  }
  ++rows_;
  // Reported yaw drawn on the turn nearest the true heading, so that
  // +-180 deg does not look like a jump.
  const double yaw = p.yaw + 360.0 * std::round((t.yaw_deg - p.yaw) / 360.0);
  if (std::fprintf(data_, "%.4f,%.3f,%.3f,%.3f,%.3f,%.3f,%.2f,%.2f,%.2f,%.2f,%.1f\n",
                   static_cast<double>(mark.start) / 1e9, t.roll_deg, t.pitch_deg, t.yaw_deg, t.altitude_m,
                   t.temperature_c, p.roll, p.pitch, yaw, p.altitude_m, p.temperature_c) < 0)
    write_failed_ = true;
  return !write_failed_;
}

namespace {

// Whether a picture file ends as its format ends: SVG with its closing tag,
// PNG with its IEND chunk.
bool ends_whole(const std::string &path, const std::string &kind) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 16) return false;
  char tail[16];
  in.seekg(size - 16);
  if (!in.read(tail, sizeof tail)) return false;
  const std::string end(tail, sizeof tail);
  if (kind == "svg") return end.find("</svg>") != std::string::npos;
  static const char kIend[] = {'I', 'E', 'N', 'D', '\xae', '\x42', '\x60', '\x82'};
  return end.compare(end.size() - sizeof kIend, sizeof kIend, kIend, sizeof kIend) == 0;
}

}  // namespace

std::string PlotSpool::draw(const std::string &file) {
  if (rows_ == 0) return "no report to plot: '" + file + "' not drawn";
  if (write_failed_ || std::fflush(data_) != 0) return "cannot write the temporary data file for gnuplot";
  const std::string script_path = temp_path("korvel-plot-script");
  if (script_path.empty()) return "cannot create a temporary file for gnuplot";
  struct Remove {
    const std::string &path;
    ~Remove() { std::remove(path.c_str()); }
  } remove_script{script_path};
  {
    std::ofstream s(script_path);
    s << kScript;
    if (!s.flush()) return "cannot write the temporary files for gnuplot";
  }
  double alt_lo = alt_lo_, alt_hi = alt_hi_, temp_lo = temp_lo_, temp_hi = temp_hi_;
  auto margin = [](double &lo, double &hi, double least) {
    double m = std::max((hi - lo) * 0.1, least);
    lo -= m;
    hi += m;
  };
  margin(alt_lo, alt_hi, 1.0);
  margin(temp_lo, temp_hi, 0.5);
  std::string prog = "gnuplot";
  std::string c = "-c";
  std::string script = script_path, data = data_path_;
  std::string out = file;
  std::string kind = file.size() >= 4 && file.compare(file.size() - 4, 4, ".svg") == 0 ? "svg" : "png";
  std::vector<std::string> ranges;
  for (double v : {alt_lo, alt_hi, temp_lo, temp_hi}) ranges.push_back(std::to_string(v));
  std::vector<char *> argv{prog.data(),      c.data(),         script.data(),    data.data(),
                           out.data(),       kind.data(),      ranges[0].data(), ranges[1].data(),
                           ranges[2].data(), ranges[3].data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::string("cannot run gnuplot (install gnuplot-nox): ") + std::strerror(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "lost the gnuplot process";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "gnuplot could not draw '" + file + "'";
  // gnuplot exits 0 when its writes fail (a full disk): the picture must end
  // as its format does.
  if (!ends_whole(file, kind)) return "cannot write the plot file '" + file + "': the picture gnuplot wrote is cut short";
  return {};
}

}  // namespace korvel_sim
