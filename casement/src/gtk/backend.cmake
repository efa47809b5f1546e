# The GTK 3 + WebKitGTK 4.1 backend (on GLib): its sources, and `casement_platform`, the
# libraries that only these sources compile against.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1)

file(GLOB CASEMENT_BACKEND_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)

add_library(casement_platform INTERFACE)
target_link_libraries(casement_platform INTERFACE PkgConfig::GTK PkgConfig::WEBKIT)
