# Sourced by scripts/test.sh and scripts/run-demo.sh: the build folder they share and its one
# configuration, so that the demo reuses what the tests built.
#   build_configure ROOT   configure ROOT/build
build_configure() {
  cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKRT01_WERROR=ON
}
