#!/usr/bin/env bash
# Regenerates the golden images the rendering tests compare with, from the
# plain flavour's build:  golden.sh
# Open the images it writes before committing them: a golden image of a
# fault only freezes the fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" plain --target platform_textrender_tests
build="${YARL_BUILD_DIR:-$root/build/plain}"
data="$root/platform/textrender/tests/data"
G_SLICE=always-malloc YARL_TEST_DATA="$data" YARL_UPDATE_GOLDEN=1 \
  "$build/platform_textrender_tests" --gtest_filter='RendererGoldenTest.ParagraphsMatchTheirImagesAtBothScales'
ls -l "$data"/*.png
