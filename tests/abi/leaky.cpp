// A library that exports more than its API, built without hidden
// visibility or a version script: what check_exports.sh must refuse.
#include <quorel/export.h>

#include <string>
#include <vector>

namespace quorel {

class QUOREL_API Documented {
  public:
    int value() const;
};

int Documented::value() const {
    return 1;
}

// Not marked: exported all the same by default visibility.
int undocumentedHelper(int x) {
    return x + 1;
}

std::vector<Documented> someDocumented(std::size_t n) {
    return std::vector<Documented>(n);
}

}  // namespace quorel

// An instantiation of the standard library over our type, exported too.
template class std::vector<quorel::Documented>;
