# Installs the Debian packages the build needs, when they are missing. Sourced by build.sh, test.sh
# and bench.sh.
zelm_require_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

ZELM_BUILD_PACKAGES=(cmake ninja-build g++ make libssl-dev pkg-config ca-certificates)
ZELM_TEST_PACKAGES=(libgtest-dev libgmock-dev python3)
ZELM_BENCH_PACKAGES=(libbenchmark-dev libmimalloc-dev libcereal-dev libcoin-dev libpugixml-dev libexpat1-dev libxml2-dev libmuparser-dev)
