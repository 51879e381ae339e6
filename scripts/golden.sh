#!/usr/bin/env bash
# Regenerates the golden images the rendering tests compare with, from the
# plain flavour's build:  golden.sh
# Open the images it writes before committing them: a golden image of a
# fault only freezes the fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" plain --target platform_render_tests libs_qoSetup_page_tests setup_resources
build="${YARL_BUILD_DIR:-$root/build/plain}"
export G_SLICE=always-malloc YARL_UPDATE_GOLDEN=1
data="$root/platform/render/tests/data"
YARL_TEST_DATA="$data" "$build/platform_render_tests" \
  --gtest_filter='RendererGoldenTest.ParagraphsMatchTheirImagesAtBothScales:ControlsTest.AFocusedFieldMatchesItsImageAtBothScales'
ls -l "$data"/*.png
data="$root/libs/qoSetup/tests/pages/data"
for scale in 1 2; do
  YARL_TEST_DATA="$data" "$build/libs_qoSetup_page_tests" --scale=$scale
done
ls -l "$data"/*.png
