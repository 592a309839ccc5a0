// Reply bytes and element records for scripted servers.
#pragma once

#include <quorel/records.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace quorel;

namespace testsupport {

// The wire image of a reply: the count, then each element's record.
std::vector<std::uint8_t> replyBytes(const std::vector<element_s>& elements);

// A reply that is only a count (0 or negative counts are complete replies).
std::vector<std::uint8_t> countOnlyReply(std::int32_t count);

// An element with identity rotation at position, of type, with params and
// colour; unused params are 0.
element_s makeElement(std::uint8_t type, const double position[3], std::initializer_list<double> params,
                      std::uint8_t r, std::uint8_t g, std::uint8_t b);

// A box 3 on a side at the origin, of colour (r, g, b): from the viewer's
// start-up camera it fills the middle of the window, so a test can tell
// which server's scene is shown by the colour of the window's centre.
element_s centreBox(std::uint8_t r, std::uint8_t g, std::uint8_t b);

}  // namespace testsupport
