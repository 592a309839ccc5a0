/*
 * Cuts the target at its first "?" or "#", then scans the asset table for an exact, case-sensitive
 * match.
 */
#include "page_assets.h"

namespace quorel::web {

const PageAsset* findAsset(const std::string& target) {
    std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/") path = "/index.html";
    std::size_t count = 0;
    const PageAsset* assets = pageAssets(&count);
    for (std::size_t i = 0; i < count; ++i)
        if (path == assets[i].path) return &assets[i];
    return nullptr;
}

}  // namespace quorel::web
