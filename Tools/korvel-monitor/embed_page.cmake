# Turns the page into a C++ source at build time: embed_page.cmake IN OUT.
file(READ "${IN}" page)
file(WRITE "${OUT}" "// Generated from web/index.html by embed_page.cmake.\n#include \"web_server.h\"\n"
  "const char *const monitor::kIndexHtml = R\"korvel_page(${page})korvel_page\";\n")
