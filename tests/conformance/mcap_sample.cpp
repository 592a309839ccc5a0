// Writes a sample recording with our MCAP writer (two channels, one with a
// JSON schema, many small zstd chunks, an attachment and a metadata record)
// and, beside it, what a reader must find in it (FILE.expected.jsonl, see
// expected_manifest.h), for mcap.test.mjs to check with @mcap/core.
// Usage: mcap_sample FILE
#include <mcap/writer.h>

#include <cstdio>
#include <string>

#include "expected_manifest.h"

using namespace quorel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mcap_sample FILE\n");
        return 2;
    }
    const std::string path = argv[1];
    mcap::Writer w;
    mcap::WriterOptions o;
    o.chunkBytes = 2000;
    if (!w.open(path, o)) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
    }
    ExpectedManifest manifest;
    const std::string schema = "{\"type\":\"object\",\"properties\":{\"i\":{\"type\":\"integer\"}}}";
    const std::uint16_t s = w.addSchema("test.Counter", "jsonschema", schema);
    const std::uint16_t a = w.addChannel(s, "/counter", "json", {{"unit", "none"}});
    const std::uint16_t b = w.addChannel(0, "/bytes", "raw-bytes", {});
    manifest.channel(a, "/counter", "json", "test.Counter", "jsonschema");
    manifest.channel(b, "/bytes", "raw-bytes", "", "");
    w.addMetadata("sample", {{"program", "mcap_sample"}});
    manifest.metadata("sample");
    const std::string attachment = "<sdf version='1.6'/>";
    w.attach("scene.sdf", "application/xml", 0, 0, attachment.data(), attachment.size());
    manifest.attachment("scene.sdf", attachment);
    for (int i = 0; i < 400; ++i) {
        std::string data;
        std::uint16_t ch;
        if (i % 3) {
            ch = a;
            data = "{\"i\":" + std::to_string(i) + "}";
        } else {
            ch = b;
            for (int k = 0; k < i % 40; ++k) data += static_cast<char>(k * 37 + i);
        }
        const std::uint64_t t = 1000000ull * i;
        w.write(ch, static_cast<std::uint32_t>(i), t, t, data.data(), data.size());
        manifest.message(ch, static_cast<std::uint32_t>(i), t, data);
    }
    if (!w.close()) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
    }
    return manifest.save(path + ".expected.jsonl") ? 0 : 1;
}
