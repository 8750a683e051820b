// Enumerator objects over a snapshot of references (IEnumPins, IEnumFilters,
// IEnumMoniker shape); plain C++.
#pragma once

#include <vector>

#include "platform/com/ComPtr.h"

namespace quor::media {

template <class IEnum, class Item>
class Enumerator : public com::ComObject<IEnum> {
 public:
  // Holds a reference on every item, so the enumeration stays valid when the source list changes.
  explicit Enumerator(std::vector<ComPtr<Item>> items) : m_items(std::move(items)) {}

  // Each item handed out carries a reference the caller must release. With 3 items, Next(5)
  // returns 3 and S_FALSE; fetched may be null only when count is at most 1.
  STDMETHOD(Next)(ULONG count, Item** out, ULONG* fetched) override {
    if (!out || (count > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_pos < m_items.size()) {
      out[n] = m_items[m_pos++].Get();
      out[n]->AddRef();
      ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG count) override {
    m_pos += count;
    if (m_pos > m_items.size()) {
      // Clamped to the end, so a following Next returns nothing.
      m_pos = m_items.size();
      return S_FALSE;
    }
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }

 private:
  std::vector<ComPtr<Item>> m_items;
  std::size_t m_pos = 0;
};

}  // namespace quor::media
