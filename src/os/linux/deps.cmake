# rtnetlink messages (routes, links, addresses) go through libmnl.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBMNL REQUIRED IMPORTED_TARGET libmnl)
target_link_libraries(vesk_platform_linux PRIVATE PkgConfig::LIBMNL)
