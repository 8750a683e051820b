// The companion library's moniker helper; plain COM reference counting.
#include "quorutility/QuorDS.h"

namespace QuorDS {

void IMonRelease(IMoniker*& moniker) {
  if (IMoniker* m = moniker) {
    moniker = nullptr;  // null before the release: the release may reach code that looks at the slot
    m->Release();
  }
}

}  // namespace QuorDS
