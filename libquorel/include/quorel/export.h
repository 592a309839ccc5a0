// The mark of what libquorel exports. The library is built with hidden
// visibility and a linker version script: only what carries QUOREL_API, in
// namespace quorel, is in its dynamic symbol table.
#pragma once

#if defined(__GNUC__)
#define QUOREL_API __attribute__((visibility("default")))
#else
#define QUOREL_API
#endif
