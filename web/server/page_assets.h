// The files of the browser page, compiled into the program: what the web
// endpoint serves over HTTP. The build generates their definition from the
// bundled page (or uses a placeholder page when the page is not built).
#pragma once

#include <cstddef>
#include <string>

namespace quorel::web {

// One file: its path as requested ("/index.html", "/main.js"; always
// starting with "/"), its Content-Type and its bytes.
struct PageAsset {
    const char* path;
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

// Every file of the page, `*count` of them; "/index.html" among them is
// what "/" serves. The array and the bytes live as long as the program.
const PageAsset* pageAssets(std::size_t* count);

// The file that request target `target` asks for ("/" is "/index.html"; a
// query or fragment is ignored), or null.
const PageAsset* findAsset(const std::string& target);

}  // namespace quorel::web
