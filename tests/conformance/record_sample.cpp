// Records a pile of 100 boxes falling with the library's Recorder, 300
// steps advanced one at a time (many chunks), and writes beside the file what a reader must find in it
// (FILE.expected.jsonl, see expected_manifest.h): its channels and a
// "recording" line with the frames and steps, for mcap.test.mjs.
// Usage: record_sample FILE
#include <quorel/quorel.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "expected_manifest.h"
#include "scenes.h"

using namespace quorel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: record_sample FILE\n");
        return 2;
    }
    constexpr int STEPS = 300;
    const std::string path = argv[1];
    {
        World univers(0.0, 0.0, -9.81);
        testsupport::Scene scene = testsupport::buildPile(univers, 100, 0.2f);
        RecorderOptions o;
        o.program = "record_sample";
        Recorder recorder(univers, path, o);
        if (!recorder.ok()) {
            std::fprintf(stderr, "%s\n", recorder.error().c_str());
            return 1;
        }
        for (int i = 0; i < STEPS; ++i) (void)univers.step(1);
        if (!recorder.stop() || recorder.status().coalesced != 0) return 1;
    }
    ExpectedManifest manifest;
    manifest.channel(1, "/quorel/frames", "quorel-frame", "", "");
    manifest.channel(2, "/quorel/scene", "json", "foxglove.SceneUpdate", "jsonschema");
    manifest.metadata("quorel");
    manifest.recording(STEPS + 1, 0, STEPS, 101);
    return manifest.save(path + ".expected.jsonl") ? 0 : 1;
}
