// The companion library's filter-graph helpers (QuorDS): create-and-add by
// class id or moniker display name, connect two filters, remove everything
// downstream of a filter. UI thread; over the media layer's interfaces only.
#pragma once

#include "platform/media/Media.h"

namespace QuorDS {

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

}  // namespace QuorDS
