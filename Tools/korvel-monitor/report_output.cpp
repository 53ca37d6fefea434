// Line, live view and CSV forms of a report.
#include "report_output.h"

#include "text_format.h"

namespace monitor {
namespace {

std::string period_text(const Received &r) {
  return r.period_s > 0 ? format("%4.0f ms", r.period_s * 1e3) : std::string("   - ms");
}

const char *found_text(const std::optional<bool> &found, const char *name) {
  if (!found) return "?";
  return *found ? name : "NULL";
}

}  // namespace

std::string report_line(const Received &r) {
  const console::Report &p = r.report;
  return format(
      "%9.3f s  period %s  roll %7.2f  pitch %7.2f  yaw %7.2f  pressure %7.2f hPa  altitude %8.2f m  "
      "temperature %5.1f C",
      r.time_s, period_text(r).c_str(), p.roll, p.pitch, p.yaw, p.pressure_hpa, p.altitude_m, p.temperature_c);
}

void LiveView::draw(const Received &r, const Snapshot &s) {
  const console::Report &p = r.report;
  std::string view;
  if (lines_ > 0) view += format("\x1b[%dA", lines_);  // back to the view's first line
  const std::string rows[] = {
      format("report %llu at %.3f s  period %s  motion sensor %s  pressure sensor %s  malformed %llu",
             static_cast<unsigned long long>(r.number), r.time_s, period_text(r).c_str(),
             found_text(s.motion_found, "ICM-20948"), found_text(s.pressure_found, "BMP280"),
             static_cast<unsigned long long>(s.counts.malformed)),
      format("roll %8.2f  pitch %8.2f  yaw %8.2f deg", p.roll, p.pitch, p.yaw),
      format("accel %6ld %6ld %6ld  gyro %6ld %6ld %6ld  magn %6ld %6ld %6ld", p.accel[0], p.accel[1], p.accel[2],
             p.gyro[0], p.gyro[1], p.gyro[2], p.magn[0], p.magn[1], p.magn[2]),
      format("pressure %.2f hPa  altitude %.2f m  temperature %.1f C", p.pressure_hpa, p.altitude_m, p.temperature_c),
  };
  for (const std::string &row : rows) view += "\r\x1b[2K" + row + "\n";
  lines_ = static_cast<int>(std::size(rows));
  std::fputs(view.c_str(), out_);
  std::fflush(out_);
}

void LiveView::finish() { std::fflush(out_); }

std::string csv_header() {
  return "report,receive_s,period_s,roll_deg,pitch_deg,yaw_deg,accel_x,accel_y,accel_z,gyro_x,gyro_y,gyro_z,"
         "magn_x,magn_y,magn_z,pressure_hpa,altitude_m,temperature_c\n";
}

std::string csv_row(const Received &r) {
  const console::Report &p = r.report;
  // No period before the first report of a run of the board: empty, as the
  // text view's "-".
  const std::string period = r.period_s > 0 ? format("%.3f", r.period_s) : std::string();
  return format("%llu,%.3f,%s,%.2f,%.2f,%.2f,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%ld,%.2f,%.2f,%.1f\n",
                static_cast<unsigned long long>(r.number), r.time_s, period.c_str(), p.roll, p.pitch, p.yaw, p.accel[0],
                p.accel[1], p.accel[2], p.gyro[0], p.gyro[1], p.gyro[2], p.magn[0], p.magn[1], p.magn[2],
                p.pressure_hpa, p.altitude_m, p.temperature_c);
}

}  // namespace monitor
