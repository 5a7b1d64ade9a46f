# Sourced by the benchmarks that set lumora-fx beside its peers: the masks each peer needs, made
# before any timing, and one lit-circle job (keep the circle as it is, darken the rest to a third)
# per tool, with the same output settings for every tool:
#   JPEG  quality 90 without chroma subsampling (lumora-fx's default);
#   PNG   the Paeth filter and each tool's fastest deflate (the run-length strategy for lumora-fx
#         and ImageMagick, level 1 for GraphicsMagick and libvips);
#   BMP   24-bit.
#
#   peer_masks DIR W H CX CY R    DIR/mask.bmp for ImageMagick, mask.miff for GraphicsMagick,
#                                 mask.v (one band of factors 1/3 and 1) for libvips
#   peer_job TOOL INPUT OUTPUT    one job; OUTPUT's extension picks the format. Reads MASKS (the
#                                 masks' directory), CIRCLE (cx,cy,r) and FX (lumora-fx's path).
#   peer_tools                    the tools installed here, lumora-fx first
# The tools use their own thread settings; a caller that runs one job a core sets
# OMP_NUM_THREADS=1 and VIPS_CONCURRENCY=1.

peer_masks() {
  local dir=$1 w=$2 h=$3 cx=$4 cy=$5 r=$6 make=(convert)
  # Debian's ImageMagick policy caps its pixel cache below 100 MP; GraphicsMagick has no cap.
  command -v gm >/dev/null && make=(gm convert)
  "${make[@]}" -size "${w}x${h}" xc:'rgb(85,85,85)' -fill white \
    -draw "circle $cx,$cy $((cx + r)),$cy" -type TrueColor "BMP3:$dir/mask.bmp"
  command -v gm >/dev/null && gm convert "$dir/mask.bmp" "$dir/mask.miff"
  if command -v vips >/dev/null; then
    "${make[@]}" "$dir/mask.bmp" -colorspace Gray "$dir/mask.png"
    vips linear "$dir/mask.png" "$dir/mask.v" 0.00392157 0 >/dev/null
    rm -f "$dir/mask.png"
  fi
}

peer_job() {
  local tool=$1 in=$2 out=$3 im=() gm=() v=""
  case ${out##*.} in
    jpg) im=(-quality 90 -sampling-factor 1x1) gm=("${im[@]}") v="[Q=90]" ;;
    png) im=(-quality 64 -define png:compression-strategy=3) gm=(-quality 14)
      v="[compression=1,filter=paeth]" ;;
    bmp) out="BMP3:$out" ;;
  esac
  case $tool in
    lumora-fx) "$FX" --circle "$CIRCLE" --effect LitNormal "$in" "${out#BMP3:}" ;;
    imagemagick) convert "$in" "$MASKS/mask.bmp" -compose multiply -composite -type TrueColor \
      "${im[@]}" "$out" ;;
    gm) gm composite -compose multiply "$MASKS/mask.miff" "$in" -type TrueColor "${gm[@]}" \
      "$out" ;;
    # libvips saves BMP through ImageMagick, which takes the product's floats for 0..1: the
    # product is cast to bytes first there, a second step.
    vips) if [[ $out == BMP3:* ]]; then
        vips multiply "$in" "$MASKS/mask.v" "${out#BMP3:}.v" &&
          vips cast "${out#BMP3:}.v" "${out#BMP3:}" uchar && rm "${out#BMP3:}.v"
      else
        vips multiply "$in" "$MASKS/mask.v" "$out$v"
      fi ;;
    *) echo "peer_job: unknown tool $tool" >&2; return 2 ;;
  esac
}

peer_tools() {
  local tools=(lumora-fx)
  command -v convert >/dev/null && tools+=(imagemagick)
  command -v gm >/dev/null && tools+=(gm)
  command -v vips >/dev/null && tools+=(vips)
  echo "${tools[@]}"
}

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
