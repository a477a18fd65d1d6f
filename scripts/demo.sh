#!/usr/bin/env bash
# The main job on generated demo pictures, without any window: installs what is missing, builds
# the two programs it runs into build/, draws good and defective product photographs, then registers a template and the
# good samples and inspects the pictures through the command line, with the classic and the line
# settings, and ends with an evaluation of a small labelled set and its report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
# Only the two programs the demo runs, not the tests and benchmarks.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir" -j "$(nproc)" --target tallen tallen_demo_generator

# With a command the dialog program runs headless and opens no window.
tallen="$PWD/$build_dir/tallen/dialog/tallen"
generator="$PWD/$build_dir/demo/generator/tallen_demo_generator"
if [ -z "${DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi

# demo/work/param.csv          template size, one level above the working directory
# demo/work/pictures/          the generated photographs
# demo/work/inspection/        working directory: templImage.jpg, gdaccnumI.jpg, ...
# demo/work/maps/              defect maps written by inspect --map
# demo/work/inspection-line/   the same samples in a model with the line preset
# demo/work/evaluation/        a small labelled evaluation set, its model in plate/work
# demo/work/report/            the evaluation's report page
demo_dir="$PWD/demo/work"
rm -rf "$demo_dir"
"$build_dir/demo/generator/tallen_demo_generator" "$demo_dir/pictures" "$demo_dir/inspection"

cd "$demo_dir/inspection"
log="$demo_dir/console.log"
"$tallen" template ../pictures/good_1.jpg >"$log"
good=(../pictures/good_*.jpg)
"$tallen" register "${good[@]}" >>"$log"
"$tallen" --quiet inspect --map ../maps ../pictures/check_good_*.jpg ../pictures/check_scratch.jpg \
  ../pictures/check_missing_hole.jpg ../pictures/check_blob.jpg >"$demo_dir/ratios.tsv"

echo
echo "defect ratio  picture (registered: good_1 .. good_${#good[@]}; template from good_1)"
while IFS=$'\t' read -r ratio picture; do
  printf '  %s      %s\n' "$ratio" "${picture#../pictures/}"
done <"$demo_dir/ratios.tsv"
echo
echo "defect maps (as the window 白黒判定 shows them): demo/work/maps/<picture>_defects.png"
echo "ratios: demo/work/ratios.tsv; trace lines of template and register: demo/work/console.log"

# Both presets judge the same pictures by one rule: a largest defect region above 5 pixels fails.
max_area=5
line_dir="$demo_dir/inspection-line"
mkdir -p "$line_dir"
(cd "$line_dir" && "$tallen" --quiet template ../pictures/good_1.jpg &&
  "$tallen" --quiet configure --preset line >/dev/null &&
  "$tallen" --quiet register "${good[@]}" >/dev/null)
checks=(../pictures/check_good_*.jpg ../pictures/check_scratch.jpg
  ../pictures/check_missing_hole.jpg ../pictures/check_blob.jpg)
# Exit status 3 only says that a picture failed its verdict, which the defective ones should.
verdicts() {
  local status=0
  "$tallen" --quiet inspect --max-area "$max_area" --format json "${checks[@]}" >"$1" || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ]
}
verdicts "$demo_dir/verdicts-classic.json"
(cd "$line_dir" && verdicts "$demo_dir/verdicts-line.json")
echo
echo "verdicts with --max-area $max_area (largest defect region in pixels), classic and line presets:"
paste <(jq -r '[.path, .verdict, .largestArea] | @tsv' "$demo_dir/verdicts-classic.json") \
  <(jq -r '[.verdict, .largestArea] | @tsv' "$demo_dir/verdicts-line.json") |
  while IFS=$'\t' read -r picture classic classic_area line line_area; do
    printf '  %-24s classic %-4s (%4s px)   line %-4s (%4s px)\n' "${picture#../pictures/}" \
      "$classic" "$classic_area" "$line" "$line_area"
  done

# The evaluation: a small labelled set of the plate (25 samples, 20 good and 10 defective
# pictures), judged by a model of each preset; the line model's figures and report are shown.
"$generator" --evaluation "$demo_dir/evaluation" --small --count-model 25 --count-good 20 \
  --product plate >/dev/null
cd "$demo_dir/evaluation/plate"
samples=(model/*.jpg)
for preset in classic line; do
  mkdir "work-$preset"
  (cd "work-$preset" && "$tallen" --quiet template "../${samples[0]}" &&
    "$tallen" --quiet configure --preset "$preset" >/dev/null &&
    "$tallen" --quiet register "${samples[@]/#/../}" >/dev/null)
done
classic_caught=$(cd work-classic && "$tallen" --quiet evaluate --good ../good --bad ../bad \
  --format json | jq -r '"\(.scores.largestArea.noFalseAlarm.caught) of \(.counts.defective)"')
echo
echo "evaluation of a small labelled set (demo/work/evaluation/plate: ${#samples[@]} samples, good/ and"
echo "bad/<kind>/), line preset:"
(cd work-line && "$tallen" --quiet evaluate --good ../good --bad ../bad --report "$demo_dir/report") |
  sed 's/^./  &/'
echo "classic preset on the same pictures: $classic_caught defective caught by the largest region"
echo "with no good picture failing"
echo "report (ROC curves, score distributions, overlays): demo/work/report/index.html"
