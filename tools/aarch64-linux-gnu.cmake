# Cross build for 64-bit ARM (Debian arm64) with Debian's multiarch packages:
# g++-aarch64-linux-gnu and qt6-base-dev:arm64 beside the machine's own. The
# arm64 libraries sit in /usr/lib/aarch64-linux-gnu, where CMake's search
# finds them by the library architecture; Qt's tools (moc) are the host's.
#   cmake -S . -B build-arm64 --toolchain tools/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
