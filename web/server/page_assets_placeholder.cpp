// The page served when the browser page was not built: one index.html that
// says so, so that "/" still answers.
#include "page_assets.h"

namespace quorel::web {

namespace {

constexpr unsigned char INDEX[] =
    "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>quorel</title></head>\n"
    "<body><p>The browser page was not built with this program. The WebSocket endpoint on this port "
    "still serves the scene to Foxglove-protocol viewers.</p></body></html>\n";

const PageAsset ASSETS[] = {
    {"/index.html", "text/html; charset=utf-8", INDEX, sizeof INDEX - 1},
};

}  // namespace

const PageAsset* pageAssets(std::size_t* count) {
    *count = sizeof ASSETS / sizeof ASSETS[0];
    return ASSETS;
}

}  // namespace quorel::web
