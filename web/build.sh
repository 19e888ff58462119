#!/bin/sh
# SPDX-License-Identifier: MIT
# build.sh OUT [JOBS] - the viewer: the filter, the kernel library and the codec compiled with
# emscripten as they are (the POSIX kernel over emscripten's in-memory file system), calstool's
# host code that loads a file through them, the viewer's entry calls, and the static page.
#
# Two modules are made from the same sources: calsview.js, single-threaded, and
# calsview-threads.js, where the codec's helper threads run on Web Workers. The page takes the
# second only where the browser allows shared memory (a cross-origin isolated page). A third,
# calsview-inline.js, is the first with its WebAssembly inside: written into calsview.html with the
# page's stylesheet and scripts, it is the viewer in one file, which works opened from disk.
# The element <cals-viewer> with both modules is packed by web/package.json (npm pack) into
# OUT/cals-viewer-VERSION.tgz.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
mkdir -p "$1"
out=$(cd "$1" && pwd)
jobs=${2:-4}

# Debian's emscripten runs its JavaScript optimiser under node, which finds Debian's node
# modules (acorn) only when told where they are.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

# calstool's host pieces, the rows of the filter's formats and the PDF writer: the viewer opens
# the filter's formats only, and names them by their rows.
sources=$(cd "$root" && ls filter/*.cpp Common/CT2Tools/*.cpp Common/CT4Tools/*.cpp platform/kernel/*.cpp \
    platform/fax/*.cpp web/*.cpp \
    tools/host/bitmap_buffer.cpp tools/host/dynlib.cpp tools/host/filter_host.cpp tools/host/image.cpp \
    tools/host/json_text.cpp tools/host/output_file.cpp tools/host/pipes.cpp tools/host/results.cpp tools/host/utf8.cpp \
    tools/host/upright.c tools/host/filter_reasons.c tools/host/load_checks.c \
    tools/formats/cals/cals_format.cpp tools/formats/cals/cals_notes.cpp \
    tools/formats/pdf/pdf_writer.cpp tools/formats/pdf/coded_pages.cpp \
    tools/formats/pdf/grey_profile.cpp)

exports=_viewStartThreads,_viewOpen,_viewClose,_viewMessage,_viewFacts,_viewRender,_viewDrawing,_viewMakePng,_viewMakePdf,_viewOutput,_viewOutputSize,_viewReleaseOutput,_malloc,_free
# calstool's version, as its PDF's producer names it.
version=$(sed -n 's/^project(calsfilter VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
common_flags="-DCALSTOOL_VERSION=\"$version\" -std=c++20 -O2 -Wall -Wextra -I$root -DCALS_STATIC_HOST -DBUILDING_CALSFILTER
    -DCALSTOOL_FILTER_FILE_NAME=\"calsfilter\" -DCALSTOOL_INSTALL_LIBDIR=\"lib\""
link_flags="-O2 -sMODULARIZE=1 -sEXPORT_NAME=createCalsView -sENVIRONMENT=web,worker
    -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=32MB -sMAXIMUM_MEMORY=4GB -sEXPORTED_FUNCTIONS=$exports
    -sEXPORTED_RUNTIME_METHODS=FS,UTF8ToString,stringToUTF8,lengthBytesUTF8"

# compile VARIANT FLAGS: one object per source, JOBS at a time, remade when the source or a
# header is newer (the compiler's dependency files say which headers).
compile() {
    variant=$1
    flags=$2
    mkdir -p "$out/obj-$variant"
    for source in $sources; do echo "$source"; done |
        xargs -P "$jobs" -I{} sh -c '
            object="$1/obj-$2/$(echo "$3" | tr / _).o"
            if [ -f "$object" ] && [ -f "$object.d" ] && \
               ! find $(sed -e "s/^[^:]*://" -e "s/\\\\$//" "$object.d") -newer "$object" 2>/dev/null | grep -q .; then
                exit 0
            fi
            # The pieces of calstool in tools/host/ that the desktop loaders share are C.
            case "$3" in
                *.c) emcc $(echo "$4" | sed "s/-std=c++20/-std=c11/") -MMD -MF "$object.d" -c "$5/$3" -o "$object" ;;
                *) em++ $4 -MMD -MF "$object.d" -c "$5/$3" -o "$object" ;;
            esac' sh "$out" "$variant" {} "$flags" "$root"
}

# objects VARIANT: the objects of the current sources (a removed source's object stays out).
objects() {
    for source in $sources; do echo "$out/obj-$1/$(echo "$source" | tr / _).o"; done
}

mkdir -p "$out"
compile single "$common_flags"
compile threads "$common_flags -pthread"
em++ $link_flags $(objects single) -o "$out/calsview.js"
# The codec starts at most as many helpers as the browser reports processors, and their workers
# are made with the module: a worker made later is ready only once the page's thread is free.
# Even so the codec's helpers start one after another, each asking the page's thread for the next,
# so the first tiled load of a page has few of them and the next ones have all. The
# memory grows as pages need it: JavaScript's views of a growing shared memory are slower, but
# only the page's copy of the window's pixels goes through them.
# A helper's stack holds a few records (its working memory comes from the heap): 256 KiB, not
# emscripten's 2 MiB, which fifteen helpers would take from the heap beside the page's bitmap.
em++ $link_flags -pthread -Wno-pthreads-mem-growth -sDEFAULT_PTHREAD_STACK_SIZE=262144 -sPTHREAD_POOL_SIZE='Math.min(navigator.hardwareConcurrency||1,16)' \
    $(objects threads) -o "$out/calsview-threads.js"
em++ $link_flags -sSINGLE_FILE=1 $(objects single) -o "$out/calsview-inline.js"
cp "$here/index.html" "$here/viewer.css" "$here/viewer.js" "$here/cals-viewer.js" "$out/"
node "$here/single_file.mjs" "$out"

rm -rf "$out/package"
mkdir -p "$out/package"
cp "$here/package.json" "$here/cals-viewer.js" "$out"/calsview.js "$out"/calsview.wasm "$out"/calsview-threads.js \
    "$out"/calsview-threads.wasm "$out"/calsview-threads.worker.js "$out/package/"
(cd "$out/package" && npm pack --silent --pack-destination "$out" >/dev/null)
