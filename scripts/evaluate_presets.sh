#!/usr/bin/env bash
# Measures what the classic and the line settings catch on the generated evaluation set and
# prints the table the README quotes. For each product it builds a model without gain and one
# with gain (configured before the samples are registered, as gain must be), evaluates every
# candidate setting on all good and defective pictures, sets the suggested limit from one half of
# the good pictures and checks it on the other half, and ranks the sweep of each model.
#
# usage: [SEED=S] scripts/evaluate_presets.sh [DIR]   (default demo/evaluation, recreated;
#        SEED: the evaluation set's seed, default 1)
# Figures go to standard output and to DIR/figures.tsv; each evaluation's JSON is kept in DIR/json.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD
build_dir=${BUILD_DIR:-build}
out=${1:-$root/demo/evaluation}
case $out in /*) ;; *) out=$caller/$out ;; esac
# Only a folder of an earlier run is recreated: never someone else's files.
if [ -n "$(ls -A "$out" 2>/dev/null)" ] && [ ! -f "$out/figures.tsv" ]; then
  echo "evaluate_presets.sh: $out is not empty and holds no earlier figures: name another folder" >&2
  exit 1
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target tallen tallen_demo_generator >/dev/null
tallen=$root/$build_dir/tallen/dialog/tallen
generator=$root/$build_dir/demo/generator/tallen_demo_generator
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# name gain sigma widen median outline ("preset": the preset of that name, which must suit
# the model's gain)
candidates=(
  "classic off 5 0 on off"
  "line on preset"
  "line-without-gain off 4 1 on on"
  "line-median-off on 4 1 off on"
  "line-sigma-3 on 3 1 on on"
  "line-sigma-5-median-off on 5 1 off on"
)
products=(plate bar)
kinds=(chip missing scratch spot stain)

rm -rf "$out"
mkdir -p "$out/json"
# The header first: it marks the folder as this script's.
printf 'product\tsetting\tscore\tauroc\tcaught\t%s\tsuggested\tkept-aside good failing\tcaught at suggested\n' \
  "$(IFS=$'\t'; echo "${kinds[*]}")" >"$out/figures.tsv"
"$generator" --evaluation "$out/set" --seed "${SEED:-1}" >&2

# Percent with one decimal of a share in [0, 1], or "-".
percent='def pct: if . == null then "-" else (. * 1000 | round / 10 | tostring) end;'

# The share of the defective pictures of one evaluation that a limit catches, and the good
# pictures below `half` it fails (a picture not located fails and is caught).
held_out_filter=$percent'
  def fails($score; $limit): (.located | not) or (.[$score] > $limit);
  [.pictures[] | select(.class == "good" and (.path | contains($half)))] as $good
  | [.pictures[] | select(.class == "defective")] as $bad
  | "\([$good[] | select(fails($score; $limit))] | length) of \($good | length)",
    (([$bad[] | select(fails($score; $limit))] | length) / ($bad | length) | pct)'

# The first half of the good pictures (odd numbers) sets the suggested limit; the second half
# (even numbers) is checked against it.
split_good() {
  local product_dir=$1 i=0 picture
  mkdir -p "$product_dir/good-halves/first" "$product_dir/good-halves/second"
  for picture in "$product_dir"/good/*.jpg; do
    if ((i++ % 2 == 0)); then
      cp "$picture" "$product_dir/good-halves/first/"
    else
      cp "$picture" "$product_dir/good-halves/second/"
    fi
  done
}

# A model of the product's model/ pictures in work-gain-<on|off>: the template from the first.
build_model() {
  local product_dir=$1 gain=$2
  local work=$product_dir/work-gain-$gain
  mkdir -p "$work"
  local models=("$product_dir"/model/*.jpg)
  (cd "$work" && "$tallen" --quiet template "${models[0]}" &&
    "$tallen" --quiet configure --gain "$gain" >/dev/null &&
    "$tallen" --quiet register "${models[@]}" >/dev/null)
}


for product in "${products[@]}"; do
  product_dir=$out/set/$product
  split_good "$product_dir"
  build_model "$product_dir" off
  build_model "$product_dir" on
  for candidate in "${candidates[@]}"; do
    read -r name gain sigma widen median outline <<<"$candidate"
    work=$product_dir/work-gain-$gain
    if [ "$sigma" = preset ]; then
      (cd "$work" && "$tallen" --quiet configure --preset "$name" >/dev/null)
    else
      (cd "$work" && "$tallen" --quiet configure --sigma "$sigma" --widen "$widen" \
        --median "$median" --outline "$outline" >/dev/null)
    fi
    all=$out/json/$product-$name.json
    first=$out/json/$product-$name-first-half.json
    (cd "$work" && "$tallen" --quiet evaluate --good ../good-halves/first \
      --good ../good-halves/second --bad ../bad --format json >"$all" &&
      "$tallen" --quiet evaluate --good ../good-halves/first --format json >"$first")
    for score in largestArea ratio; do
      limit=$(jq ".scores.$score.suggested.limit" "$first")
      mapfile -t held < <(jq -r --arg half good-halves/second --arg score "$score" \
        --argjson limit "$limit" "$held_out_filter" "$all")
      jq -r --arg product "$product" --arg name "$name" --arg score "$score" \
        --argjson kinds "$(printf '"%s"\n' "${kinds[@]}" | jq -s -c .)" \
        --arg limit "$limit" --arg failing "${held[0]}" --arg caught "${held[1]}" "$percent"'
        .scores[$score] as $s
        | [$product, $name, $score, ($s.auroc * 10000 | round / 10000 | tostring),
           ($s.noFalseAlarm.caughtShare | pct)]
          + [$kinds[] as $kind | $s.types[] | select(.type == $kind) | .caughtNoFalseAlarm | pct]
          + [$limit, $failing, $caught] | @tsv' "$all" >>"$out/figures.tsv"
    done
  done
done

echo
echo "Share of defective pictures caught at the limit that fails no good picture (100 good, 150"
echo "defective per product); the suggested limit is set from 50 good pictures and checked on the"
echo "50 others kept aside."
echo
column -t -s $'\t' "$out/figures.tsv"

echo
echo "Sweep (largest region): the five best settings of each model, share caught with no false alarm"
for product in "${products[@]}"; do
  for gain in off on; do
    sweep=$out/json/$product-sweep-gain-$gain.json
    (cd "$out/set/$product/work-gain-$gain" &&
      "$tallen" --quiet evaluate --good ../good --bad ../bad --sweep --format json >"$sweep")
    jq -r --arg product "$product" --arg gain "$gain" "$percent"'
      .sweep[:5][] | "\($product) gain \($gain)  #\(.rank)  sigma \(.setting.sigma), widen \(.setting.widen), median \(if .setting.median then "on" else "off" end), outline \(if .setting.outline then "on" else "off" end): \(.largestArea.noFalseAlarm.caughtShare | pct) % (AUROC \(.largestArea.auroc * 10000 | round / 10000))"' \
      "$sweep"
  done
done
echo
echo "Sweep of the gain models over both products: the eight best settings by the mean share caught"
jq -s -r "$percent"'
  [.[0].sweep + .[1].sweep | group_by(.setting)[]
   | {setting: .[0].setting, caught: [.[].largestArea.noFalseAlarm.caughtShare],
      auroc: [.[].largestArea.auroc]}]
  | sort_by(-(.caught | add), -(.auroc | add))[:8][]
  | "sigma \(.setting.sigma), widen \(.setting.widen), median \(if .setting.median then "on" else "off" end), outline \(if .setting.outline then "on" else "off" end): \(.caught | add / 2 | pct) % (plate \(.caught[0] | pct) %, bar \(.caught[1] | pct) %)"' \
  "$out/json/plate-sweep-gain-on.json" "$out/json/bar-sweep-gain-on.json"
echo
echo "figures: ${out#"$root"/}/figures.tsv; each evaluation's JSON: ${out#"$root"/}/json/"
