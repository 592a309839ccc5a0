// The tree of files a world file includes, walked before the scene parser
// reads it: the parser follows includes without end when a file includes
// itself (directly or through others), and copies a file once for each
// time it is included, so that a few small files included twice at every
// level would expand beyond any memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace scene {

// Where includes are looked for, as messages say it.
extern const char* const INCLUDE_SEARCH;

// What a file of mode `mode` (st_mode) is when it is not a regular file:
// "a directory", "a FIFO", "a character device", "a block device", "a
// socket"; "" for a regular file.
std::string describeNonRegular(unsigned mode);

// Where the walk stopped, and why.
struct IncludeFault {
    std::string file;
    int line = 0;         // 0 for the size of the whole
    std::string element;  // "include" for a fault of one
    std::string message;
};

// What an include's uri names: a file, a folder (a model, whose
// model.config lists its files) or "" when it cannot be found.
using FindInclude = std::function<std::string(const std::string& uri)>;

// Follows every <include><uri> of the XML file `path`, and of the files
// they name, found through `find`. Fails when a uri is not found, names a
// folder without a model.config or a file that is not XML (the parser
// reports these only for the file it is given, and leaves out an include
// of an included file that it cannot read), when an included file is one
// that is being read further up the chain, or when the files, each counted
// as often as it would be copied in, come to more than maxBytes. When
// `path` itself cannot be read or is not XML, the parser reports it.
// When `links` is given, it is set to the number of <link> elements of the
// whole, each file counted as often as it is included (saturating).
bool followIncludes(const std::string& path, const FindInclude& find, std::uint64_t maxBytes,
                    IncludeFault& fault, std::uint64_t* links = nullptr);

}  // namespace scene
