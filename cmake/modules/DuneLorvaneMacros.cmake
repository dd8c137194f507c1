# File for module specific CMake tests.
