// What a recording must be found to hold, written beside it as JSON lines
// for the conformance tests:
//   {"channel":ID,"topic":T,"messageEncoding":E,"schemaName":N,"schemaEncoding":S}
//   {"metadata":NAME}
//   {"attachment":NAME,"size":N,"crc":C}
//   {"message":CHANNEL,"sequence":S,"logTime":"NS","size":N,"crc":C}
//   {"recording":{"frames":N,"firstStep":A,"lastStep":B,"elements":E}} for a recording
//   of ours, whose messages are not listed one by one
// (crc: zlib's CRC-32 of the data; times as decimal strings, since they
// may not fit a JavaScript number).
#pragma once

#include <mcap/records.h>

#include <cstdint>
#include <fstream>
#include <string>

using namespace quorel;

class ExpectedManifest {
  public:
    void channel(unsigned id, const std::string& topic, const std::string& encoding,
                 const std::string& schemaName, const std::string& schemaEncoding) {
        text_ += "{\"channel\":" + std::to_string(id) + ",\"topic\":\"" + topic +
                 "\",\"messageEncoding\":\"" + encoding + "\",\"schemaName\":\"" + schemaName +
                 "\",\"schemaEncoding\":\"" + schemaEncoding + "\"}\n";
    }
    void metadata(const std::string& name) { text_ += "{\"metadata\":\"" + name + "\"}\n"; }
    void attachment(const std::string& name, const std::string& data) {
        text_ += "{\"attachment\":\"" + name + "\",\"size\":" + std::to_string(data.size()) +
                 ",\"crc\":" + std::to_string(crc(data.data(), data.size())) + "}\n";
    }
    void message(unsigned channel, std::uint32_t sequence, std::uint64_t logTime, const void* data,
                 std::size_t size) {
        text_ += "{\"message\":" + std::to_string(channel) + ",\"sequence\":" + std::to_string(sequence) +
                 ",\"logTime\":\"" + std::to_string(logTime) + "\",\"size\":" + std::to_string(size) +
                 ",\"crc\":" + std::to_string(crc(data, size)) + "}\n";
    }
    void message(unsigned channel, std::uint32_t sequence, std::uint64_t logTime, const std::string& data) {
        message(channel, sequence, logTime, data.data(), data.size());
    }
    void recording(std::uint64_t frames, std::uint64_t firstStep, std::uint64_t lastStep,
                   std::uint64_t elements) {
        text_ += "{\"recording\":{\"frames\":" + std::to_string(frames) +
                 ",\"firstStep\":" + std::to_string(firstStep) + ",\"lastStep\":" + std::to_string(lastStep) +
                 ",\"elements\":" + std::to_string(elements) + "}}\n";
    }
    bool save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << text_;
        return static_cast<bool>(out);
    }

  private:
    static std::uint32_t crc(const void* data, std::size_t size) { return mcap::crc32(0, data, size); }
    std::string text_;
};
