# File for module specific CMake tests.

# libacl and libattr give a result file that replaces an older one the
# older one's ACL and extended attributes
find_package(PkgConfig REQUIRED)
pkg_check_modules(LORVANE_ACL REQUIRED IMPORTED_TARGET libacl libattr)
