#!/bin/bash
# Makes the pictures of the README's "Pictures" examples again in
# docs/pictures: the test suite's own pictures converted by the built
# hp86xfer with the commands the README gives (e2e_docs_pictures_test, which
# otherwise checks the files against what the program makes). Builds the
# linux preset first; HP86_DOCS_PICTURES_BUILD names another build folder to
# take the test and the program from instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${HP86_DOCS_PICTURES_BUILD:-}
if [[ -z $build ]]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
    --target e2e_docs_pictures_test hp86xfer
  build=build/linux
fi
HP86_WRITE_DOCS_PICTURES=1 "$build/tests/e2e_docs_pictures_test" \
  --gtest_filter='DocsPictures.EachPictureIsWhatTheBuiltProgramMakesOfTheFixture'
git status --short docs/pictures
