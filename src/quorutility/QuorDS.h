// QuorDS: the companion library's free helpers: resource to file, Base64, and
// the filter-graph and moniker helpers of the capture engine (UI thread; over
// the media layer's interfaces only).
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/WinTypes.h"
#include "platform/media/Media.h"

namespace QuorDS {

// Writes resource `id` of `type` of the program, byte for byte, to `path`
// (temporary file, then rename). FALSE when the program has no such resource
// or the file cannot be written; `path` is then unchanged.
BOOL Res2File(UINT id, const std::string& type, const std::string& path);

// Base64 (RFC 4648 alphabet, '=' padding) of `srcLen` bytes into `dst`,
// zero-terminated. `lineLen` > 0 breaks the text with '\n' after every
// `lineLen` characters (the settings store passes 100: one break in the 124
// characters of a 92-byte record); 0 writes one line. Returns the number of
// characters written without the terminator; when `dstSize` cannot hold the
// whole text nothing but an empty text is written and 0 is returned.
int EncodeBase64(const BYTE* src, int srcLen, char* dst, int dstSize, int lineLen);

// The call shape the program uses, EncodeBase64(bytes, 92, szText, 100): the
// destination's room is taken from the array itself.
template <std::size_t N>
int EncodeBase64(const BYTE* src, int srcLen, char (&dst)[N], int lineLen) {
  static_assert(N <= 0x7FFFFFFF);
  return EncodeBase64(src, srcLen, dst, static_cast<int>(N), lineLen);
}

// Decodes `srcLen` characters of Base64 into `dst`, which has room for
// `srcLen` bytes (decoded data is always shorter than its text). Blanks and
// line breaks are skipped; decoding ends at the first '=' or at any other
// character outside the alphabet, and a trailing group of one character is
// dropped. Returns the number of bytes written; nothing is read beyond
// `srcLen` characters or written beyond the decoded bytes.
int DecodeBase64(const char* src, int srcLen, BYTE* dst);

// Filter-graph helpers: create-and-add by class id or moniker display name,
// connect two filters, remove everything downstream of a filter.

// Creates the filter of `clsid`, adds it to `graph` under `name` and hands
// one reference to *filter. Returns AddFilter's result: 0 (S_OK) is success;
// a name already in use gives VFW_S_DUPLICATE_NAME with the filter added
// (callers that need the exact name treat any non-zero as failure). On a
// failure code *filter is null and nothing is added.
HRESULT AddFilterByCLSID(IGraphBuilder* graph, REFCLSID clsid, const char* name, IBaseFilter** filter);

// Parses `displayName` into a moniker, binds it to a filter and adds that
// under the moniker's friendly name. Negative = failure (no such codec or
// device: *filter null, nothing added); otherwise the filter is in the graph
// and held by *filter.
HRESULT AddFilterByDisplayName(IGraphBuilder* graph, const char* displayName, IBaseFilter** filter);

// Connects the first free output pin of `upstream` to the first free input
// pin of `downstream` that accepts it (converters allowed). 0 on success;
// VFW_E_CANNOT_CONNECT when no pair connects, E_POINTER for null arguments.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* upstream, IBaseFilter* downstream);

// Removes from `graph` every filter downstream of `filter` (depth first),
// disconnecting both ends of each connection; `filter` itself stays, its
// output pins left unconnected. The graph must be stopped.
HRESULT NukeDownstream(IGraphBuilder* graph, IBaseFilter* filter);

// Releases `moniker` when it is set and leaves the pointer null either way,
// so a slot or member can be released twice without harm.
void IMonRelease(IMoniker*& moniker);

}  // namespace QuorDS
