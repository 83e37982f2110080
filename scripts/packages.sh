#!/usr/bin/env bash
# Installs the Debian packages that a make target needs and this machine
# lacks. As root it runs apt-get; otherwise it prints the one command to run
# and fails, so that a build never starts half-equipped.
#
#   scripts/packages.sh build|test|fuzz|bench ...
set -euo pipefail

build=(cmake make g++ libutf8proc-dev libbtparse-dev)
# The tests: GoogleTest, both compilers, the sanitizer runtimes, tidy and
# Chromium (with chromedriver and Selenium) for the page checks, man for the
# manual's check, TeX Live for what LaTeX prints (the reference the /latex pages are compared with) and
# for the BibTeX styles whose .bbl files the styles test makes (bibtex-extra,
# publishers for IEEEtran and ACM, lang-cyrillic for GOST and its examples).
test=(clang libgtest-dev libclang-rt-14-dev python3 tidy chromium man-db groff-base
      texlive-luatex texlive-latex-recommended texlive-bibtex-extra texlive-lang-cyrillic
      texlive-lang-german texlive-lang-french texlive-plain-generic cm-super lmodern
      poppler-utils fonts-dejavu texlive-binaries texlive-publishers chromium-driver python3-selenium)
fuzz=(clang libclang-rt-14-dev)
bench=(python3 bibtex2html pandoc texlive-binaries texlive-bibtex-extra)

wanted=()
for target in "$@"; do
  case $target in
    build) wanted+=("${build[@]}") ;;
    test) wanted+=("${build[@]}" "${test[@]}") ;;
    fuzz) wanted+=("${build[@]}" "${fuzz[@]}") ;;
    bench) wanted+=("${build[@]}" "${bench[@]}") ;;
    *) echo "scripts/packages.sh: unknown target '$target' (build, test, fuzz or bench)" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    case " ${missing[*]-} " in *" $pkg "*) ;; *) missing+=("$pkg") ;; esac
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v dpkg-query >/dev/null; then
  echo "Not a Debian system: install these packages or their equivalents: ${missing[*]}" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
