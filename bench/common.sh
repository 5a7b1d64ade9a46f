# Sourced first by the benchmarks that make their inputs from a photograph: what each of them
# starts with.
#   here               this folder
#   photo              the photograph: PHOTO, else the sample one; a script ends (exit 2) without it
#   make               what resizes it into an input: GraphicsMagick where installed (Debian's
#                      ImageMagick policy caps its pixel cache below 100 MP), else ImageMagick
#   bench_work [DIR]   work: a new folder (in DIR, else TMPDIR or /tmp), removed when the script
#                      ends; a script with more to end sets its own trap, which removes it too
#   bench_sides MP     prints the width and height of a 3:2 picture of MP megapixels
#   bench_fx BUILD     fx: BUILD's lumora-fx; a script ends (exit 2) without it
here=$(dirname "${BASH_SOURCE[0]}")
photo=${PHOTO:-$here/../../shared/photos/kleiber.jpg}
[[ -f $photo ]] || { echo "no photograph at $photo (set PHOTO)" >&2; exit 2; }
make=(convert)
command -v gm >/dev/null && make=(gm convert)

bench_work() {
  work=$(mktemp -d "${1:-${TMPDIR:-/tmp}}/lumora-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

bench_sides() {
  awk -v m="$1" 'BEGIN { w = int(sqrt(m * 1e6 * 3 / 2)); printf "%d %d\n", w, int(m * 1e6 / w) }'
}

bench_fx() {
  fx=$1/src/lumora-fx
  [[ -x $fx ]] || { echo "no lumora-fx in $1" >&2; exit 2; }
}
