// Stands in for the capture framework's filter-graph interfaces (filters, pins,
// graph manager, media control and events, video window, capture graph
// builder, file sink, stream configuration); GStreamer does the work
// (a graph is a GstPipeline, a filter a GstBin, a pin a ghost pad).
//
// Threads: every method is for the user-interface thread unless its comment
// says otherwise. Out-pointers receive one reference that the caller releases.
#pragma once

#include "platform/winsys/WinMsg.h"
#include "platform/media/MediaTypes.h"

struct IBaseFilter;
struct IFilterGraph;
struct IPin;

// ---------------------------------------------------------------------------
// Class ids
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("{E436EBB3-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = MakeGuid("{BF87B6E1-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr CLSID CLSID_SmartTee = MakeGuid("{CC58E280-8AA1-11D1-B3F1-00AA003761C5}");
inline constexpr CLSID CLSID_VideoRenderer = MakeGuid("{70E102B0-5556-11CE-97C0-00AA0055595A}");
inline constexpr CLSID CLSID_AviDest = MakeGuid("{E2510970-F137-11CE-8B67-00AA00A3F1A6}");
inline constexpr CLSID CLSID_FileWriter = MakeGuid("{8596E5F0-0DA5-11D0-BD21-00A0C911CE86}");
inline constexpr CLSID CLSID_Colour = MakeGuid("{1643E180-90F5-11CE-97D5-00AA0055595A}");  // colour converter
inline constexpr CLSID CLSID_MjpegDec = MakeGuid("{301056D0-6DFF-11D2-9EEB-006008039E37}");
inline constexpr CLSID CLSID_AudioConverter = MakeGuid("{6A08CF80-0E18-11CF-A24D-0020AFD79767}");

// Pin categories (RenderStream, FindInterface, ControlStream) and search directions.
inline constexpr GUID PIN_CATEGORY_CAPTURE = MakeGuid("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID PIN_CATEGORY_PREVIEW = MakeGuid("{FB6C4282-0353-11D1-905F-0000C0CC16BA}");
inline constexpr GUID LOOK_UPSTREAM_ONLY = MakeGuid("{AC798BE0-98E3-11D1-B3F1-00AA003761C5}");
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = MakeGuid("{AC798BE1-98E3-11D1-B3F1-00AA003761C5}");

// ---------------------------------------------------------------------------
// Events (IMediaEvent::GetEvent codes)
inline constexpr LONG EC_COMPLETE = 0x01;     // every stream reached its end; params 0
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;   // streaming stopped on an error; param1 the HRESULT, param2 0:
                                              // HRESULT_DEVICE_IN_USE or _FAILED from a camera, the disk's
                                              // codes from the file writer only, else E_FAIL; one a run
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_DEVICE_LOST = 0x1F;  // param1 the filter's IUnknown (a reference, freed by
                                              // FreeEventParams), param2 0 = removed, 1 = available again

inline constexpr LONG INFINITE_TIMEOUT = -1;  // GetEvent waits without limit

inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

inline constexpr REFERENCE_TIME MAXLONGLONG = 0x7FFFFFFFFFFFFFFFLL;

// ---------------------------------------------------------------------------
// Filters and pins

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

inline constexpr int MAX_PIN_NAME = 128;
inline constexpr int MAX_FILTER_NAME = 128;

struct PIN_INFO {
  IBaseFilter* pFilter;  // a reference: release it
  PIN_DIRECTION dir;
  char achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  char achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // a reference when non-null: release it
};

// A connection point of a filter. Connections are made only while the graph is stopped.
struct IPin : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
  // On an output pin: connects directly to `receivePin` (an input pin), no
  // converters. `mt` may be null (any type) or partial (GUID_NULL fields match
  // anything). VFW_E_ALREADY_CONNECTED, VFW_E_TYPE_NOT_ACCEPTED when the two
  // pins share no format, VFW_E_NOT_STOPPED while the graph runs.
  STDMETHOD(Connect)(IPin* receivePin, const AM_MEDIA_TYPE* mt) = 0;
  // Breaks this pin's side of the connection (the graph's Disconnect breaks
  // one side; both sides must be disconnected). S_FALSE when not connected.
  STDMETHOD(Disconnect)() = 0;
  // The pin at the other end; VFW_E_NOT_CONNECTED when there is none.
  STDMETHOD(ConnectedTo)(IPin** pin) = 0;
  // The type agreed on this connection (after the graph has run once, the
  // negotiated format; before, what both ends can take). Caller frees it with
  // FreeMediaType. VFW_E_NOT_CONNECTED.
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* mt) = 0;
  STDMETHOD(QueryPinInfo)(PIN_INFO* info) = 0;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* dir) = 0;
  // The pin's name as task memory (CoTaskMemFree).
  STDMETHOD(QueryId)(char** id) = 0;
};

struct IEnumPins : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
  // S_OK when `count` pins were returned, S_FALSE when fewer (at the end).
  STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
};

struct IBaseFilter : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
  STDMETHOD(GetClassID)(CLSID* clsid) = 0;
  // Pins in a fixed order: inputs first, then outputs.
  STDMETHOD(EnumPins)(IEnumPins** pins) = 0;
  // By pin id (QueryId); VFW_E_NOT_FOUND.
  STDMETHOD(FindPin)(const char* id, IPin** pin) = 0;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) = 0;
  // Called by the graph only (AddFilter/RemoveFilter). The filter does not
  // hold a reference on the graph.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, const char* name) = 0;
};

struct IEnumFilters : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A86893-0AD4-11CE-B03A-0020AF0BA770}");
  // Filters in the order they were added. S_OK when `count` were returned, S_FALSE when fewer.
  STDMETHOD(Next)(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  STDMETHOD(Skip)(ULONG count) = 0;
  STDMETHOD(Reset)() = 0;
};

// ---------------------------------------------------------------------------
// The filter graph manager (CLSID_FilterGraph): IGraphBuilder, IMediaControl,
// IMediaEventEx, IVideoWindow on one object.

struct IFilterGraph : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
  // Adds a filter under a name; the graph holds a reference. A name already in
  // use gets " 0001" (" 0002" …) appended and VFW_S_DUPLICATE_NAME is
  // returned: the filter IS in the graph then. Null gets a generated name and
  // S_OK; "" is a name like any other. VFW_E_NOT_STOPPED while running;
  // E_INVALIDARG when the filter is in a graph already or is not one of the
  // media layer's filters.
  STDMETHOD(AddFilter)(IBaseFilter* filter, const char* name) = 0;
  // Disconnects the filter's pins (both ends) and removes it; the graph's
  // reference goes. VFW_E_NOT_FOUND when it is not in this graph.
  STDMETHOD(RemoveFilter)(IBaseFilter* filter) = 0;
  STDMETHOD(EnumFilters)(IEnumFilters** filters) = 0;
  // VFW_E_NOT_FOUND.
  STDMETHOD(FindFilterByName)(const char* name, IBaseFilter** filter) = 0;
  // Connects an output pin directly to an input pin (no converters).
  STDMETHOD(ConnectDirect)(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  // Breaks one side of a connection (call it for both pins).
  STDMETHOD(Disconnect)(IPin* pin) = 0;
};

struct IGraphBuilder : IFilterGraph {
  using Base = IFilterGraph;
  static constexpr IID kIid = MakeGuid("{56A868A9-0AD4-11CE-B03A-0020AF0BA770}");
  // Connects an output pin to an input pin, adding converter filters (colour
  // conversion, MJPEG decoding, audio conversion) to the graph when the two
  // share no format. VFW_E_CANNOT_CONNECT when nothing bridges them.
  STDMETHOD(Connect)(IPin* out, IPin* in) = 0;
  // Renders an output pin to the default renderer for its type.
  STDMETHOD(Render)(IPin* out) = 0;
};

struct IMediaControl : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A868B1-0AD4-11CE-B03A-0020AF0BA770}");
  // Starts streaming. S_OK when running or going to run (live sources start
  // asynchronously); a negative code when an element refuses (device busy or
  // missing, output file not writable, unlinked pins): the graph is then left
  // stopped by the caller's Stop. S_FALSE when a source did not start within
  // a few seconds (a producer that never streams): the graph is stopped and
  // EC_ERRORABORT (HRESULT_DEVICE_FAILED) is queued, as for a failure while
  // running.
  STDMETHOD(Run)() = 0;
  STDMETHOD(Pause)() = 0;
  // Stops streaming. A graph that writes a file first drains end-of-stream
  // through its multiplexer so the file is finalized (bounded: at most a few
  // seconds, also after device loss or an error); then every element goes
  // down. S_OK also when already stopped.
  STDMETHOD(Stop)() = 0;
  // State_Stopped/Paused/Running; `msTimeout` is ignored (transitions are
  // reported as done).
  STDMETHOD(GetState)(LONG msTimeout, FILTER_STATE* state) = 0;
};

struct IMediaEvent : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A868B6-0AD4-11CE-B03A-0020AF0BA770}");
  // Takes the oldest queued event. `msTimeout` 0 returns at once;
  // INFINITE_TIMEOUT waits. E_ABORT when none arrived in time. Any thread.
  // The caller hands the three values to FreeEventParams when done.
  STDMETHOD(GetEvent)(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
  // Releases what an event's parameters hold (the filter reference of
  // EC_DEVICE_LOST). Any thread.
  STDMETHOD(FreeEventParams)(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
  using Base = IMediaEvent;
  static constexpr IID kIid = MakeGuid("{56A868C0-0AD4-11CE-B03A-0020AF0BA770}");
  // From now on each queued event posts `msg` (wParam 0, lParam instanceData)
  // to `hwnd` through PostMessageW, from whatever thread queued it; events
  // already queued post once now. hwnd 0 stops the posting.
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG msg, LONG_PTR instanceData) = 0;
};

// The default renderer's window: a child of the owner (an IVideoSurface the ui
// layer makes) that shows the frames scaled to its size at the camera's rate.
// Settings persist across renderer rebuilds within one graph.
struct IVideoWindow : IUnknown {
  static constexpr IID kIid = MakeGuid("{56A868B4-0AD4-11CE-B03A-0020AF0BA770}");
  // 0 detaches the window (and destroys the surface). Creates the surface with
  // GetWindowSystemHooks().createVideoSurface; E_FAIL when that gives none.
  STDMETHOD(put_Owner)(OAHWND owner) = 0;
  STDMETHOD(get_Owner)(OAHWND* owner) = 0;
  STDMETHOD(put_WindowStyle)(LONG style) = 0;
  STDMETHOD(get_WindowStyle)(LONG* style) = 0;
  // In the owner's client coordinates.
  STDMETHOD(SetWindowPosition)(LONG left, LONG top, LONG width, LONG height) = 0;
  STDMETHOD(GetWindowPosition)(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  STDMETHOD(put_Visible)(LONG visible) = 0;  // OATRUE / OAFALSE
  STDMETHOD(get_Visible)(LONG* visible) = 0;
};

// ---------------------------------------------------------------------------
// Pin-side interfaces reached through ICaptureGraphBuilder2::FindInterface.

// On a capture filter's output pin (implemented by the device filters).
struct IAMStreamConfig : IUnknown {
  static constexpr IID kIid = MakeGuid("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
  // Sets the pin's output format; only while the pin is not connected.
  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* mt) = 0;
  // The pin's current format, readable before anything streams; the caller
  // frees it with DeleteMediaType. Video: FORMAT_VideoInfo with a
  // VIDEOINFOHEADER (width, signed height); audio: FORMAT_WaveFormatEx.
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** mt) = 0;
};

// On a capture filter (or its capture pin). Any thread.
struct IAMDroppedFrames : IUnknown {
  static constexpr IID kIid = MakeGuid("{C6E13344-30AC-11D0-A18C-00A0C9118956}");
  STDMETHOD(GetNumDropped)(LONG* dropped) = 0;
  // Frames the device delivered since the graph last started running.
  STDMETHOD(GetNumNotDropped)(LONG* notDropped) = 0;
};

// On capture-category output pins (the base pin provides it): holds the
// stream back or lets it through. Used by ICaptureGraphBuilder2::ControlStream.
struct IAMStreamControl : IUnknown {
  static constexpr IID kIid = MakeGuid("{36B73881-C2C8-11CF-8B46-00805F6CEF60}");
  // null = start now; MAXLONGLONG = hold back until started again.
  STDMETHOD(StartAt)(const REFERENCE_TIME* start, DWORD cookie) = 0;
  // null = stop now; MAXLONGLONG = never stop.
  STDMETHOD(StopAt)(const REFERENCE_TIME* stop, BOOL sendExtra, DWORD cookie) = 0;
};

// On the file writer returned by SetOutputFileName.
struct IFileSinkFilter : IUnknown {
  static constexpr IID kIid = MakeGuid("{A2104830-7C70-11CF-8BCE-00AA00A3F1A6}");
  STDMETHOD(SetFileName)(const char* fileName, const AM_MEDIA_TYPE* mt) = 0;
  // Task-memory copy of the name (CoTaskMemFree); mt may be null.
  // S_FALSE: the recording came to nothing (no picture) and its file was
  // removed; the name is still where it was to be.
  STDMETHOD(GetCurFile)(char** fileName, AM_MEDIA_TYPE* mt) = 0;
};

// On the file writer, too: what its last run left on disk, once the graph
// has stopped (the media layer's own interface).
struct RECORDING_RESULT {
  BOOL rebuilt;         // the file could not be finished as written (full disk,
                        // write error): its header and index were rebuilt
                        // from the complete chunks it holds
  BOOL lost;            // its folder went away and no copy could be saved
  DWORD frames;         // video frames in the rebuilt file (dropped ones included)
  LONGLONG durationMs;  // their length
  // Its folder went away: the file is being copied into the videos folder
  // on a thread of its own. GetCurFile names the copy once saving is FALSE
  // (and lost too); the writer must be kept (a reference) to see it end.
  BOOL saving;
  ULONGLONG savedBytes, totalBytes;
};
struct IRecordingResult : IUnknown {
  static constexpr IID kIid = MakeGuid("{6F1B4C52-2E0A-4D7B-9A61-3C5E8D27B410}");
  STDMETHOD(GetRecordingResult)(RECORDING_RESULT* result) = 0;
};

// ---------------------------------------------------------------------------
// The capture graph builder (CLSID_CaptureGraphBuilder2).

struct ICaptureGraphBuilder2 : IUnknown {
  static constexpr IID kIid = MakeGuid("{93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D}");
  // The graph to build in (the builder holds a reference). Must be the
  // media layer's filter graph: E_INVALIDARG otherwise.
  STDMETHOD(SetFiltergraph)(IGraphBuilder* graph) = 0;
  STDMETHOD(GetFiltergraph)(IGraphBuilder** graph) = 0;
  // MEDIASUBTYPE_Avi only (else E_INVALIDARG): adds the AVI multiplexer
  // (OpenDML, so files over 1 GiB stay valid) and a file writer for `fileName`
  // connected to it; returns both (either out-pointer may be null). The file
  // is opened when the graph runs. E_UNEXPECTED without a graph.
  STDMETHOD(SetOutputFileName)(const GUID* type, const char* fileName, IBaseFilter** mux,
                               IFileSinkFilter** sink) = 0;
  // Looks for an interface: with a category, first on the filter's output pin
  // of that category (and media type, null = any), then on the filter, then
  // downstream of it; LOOK_UPSTREAM_ONLY / LOOK_DOWNSTREAM_ONLY search only
  // that way from the filter. E_NOINTERFACE when nothing answers; E_POINTER.
  STDMETHOD(FindInterface)(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                           void** out) = 0;
  // Connects `source` (an IBaseFilter or an output IPin) through `intermediate`
  // (optional) to `sink` (optional; the default renderer when null). Category
  // PIN_CATEGORY_PREVIEW takes the preview pin; a source without one gets a
  // smart tee on its capture pin, whose preview output is used, and the
  // result is VFW_S_NOPREVIEWPIN. PIN_CATEGORY_CAPTURE takes the capture pin
  // (through the smart tee's capture output when one is there). No category:
  // the first free output pin of `type`. Converters and an MJPEG decoder are
  // inserted where formats differ. VFW_E_CANNOT_CONNECT, VFW_E_NOT_FOUND (no
  // such pin), VFW_E_CANNOT_RENDER.
  STDMETHOD(RenderStream)(const GUID* category, const GUID* type, IUnknown* source,
                          IBaseFilter* intermediate, IBaseFilter* sink) = 0;
  // Holds back or releases the streams of capture-category pins (IAMStreamControl)
  // of `filter` or, when null, of every filter in the graph; type null = any.
  // start null = now, MAXLONGLONG = hold back; stop null = hold back now, MAXLONGLONG = never.
  // E_NOINTERFACE when no pin matched; E_UNEXPECTED without a graph.
  STDMETHOD(ControlStream)(const GUID* category, const GUID* type, IBaseFilter* filter,
                           const REFERENCE_TIME* start, const REFERENCE_TIME* stop, WORD startCookie,
                           WORD stopCookie) = 0;
  // Creates the file and reserves `size` bytes for it. S_OK; a failure code
  // when the folder is missing (HRESULT_PATH_NOT_FOUND), access is denied
  // (E_ACCESSDENIED) or the disk is full (HRESULT_DISK_FULL).
  STDMETHOD(AllocCapFile)(const char* fileName, ULONGLONG size) = 0;
};
