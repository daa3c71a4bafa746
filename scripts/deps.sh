# Sourced by the entry scripts: installs the Debian packages the build and the tests need,
# running apt-get only when something is missing so a warm machine starts at once.

# What scripts/demo.sh needs: the build (the test libraries too, which configuring the build asks for),
# ccache for the compiles, and the programs examples/run.sh calls.
ZUV_BUILD_PACKAGES=(
  build-essential cmake pkg-config ccache
  libssl-dev openssl liblzma-dev libbz2-dev libdivsufsort-dev lzma-dev libzip-dev
  libgtest-dev libgmock-dev
  zip unzip python3
)
# What the tests call besides, and the benchmarks' library.
ZUV_TEST_PACKAGES=(
  googletest libbenchmark-dev xz-utils bsdiff squashfs-tools locales
)
# The fuzz builds (scripts/fuzz.sh, the last phase of scripts/test.sh).
ZUV_FUZZ_PACKAGES=(
  clang-14 libclang-rt-14-dev
)
ZUV_PACKAGES=("${ZUV_BUILD_PACKAGES[@]}" "${ZUV_TEST_PACKAGES[@]}" "${ZUV_FUZZ_PACKAGES[@]}")

# The Windows builds of the sample dialog and its run under wine (about 240 MiB to fetch): only
# scripts/test.sh installs them; the main build and its tests never need them.
ZUV_SAMPLE_PACKAGES=(
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32
  wine wine64 wine64-tools
  xvfb imagemagick
)

# Installs the missing ones of the packages named (ZUV_PACKAGES without arguments).
zuv_install_deps() {
  local missing=()
  local p
  local wanted=("$@")
  if [ ${#wanted[@]} -eq 0 ]; then
    wanted=("${ZUV_PACKAGES[@]}")
  fi
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    # A minimal Debian has no sudo: say what to install instead of failing on "command not found".
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Run as root, or install sudo, to install: ${missing[*]}" >&2
      return 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
