/*
 * Examines a recording in two independent ways: ReadAvi parses the RIFF headers by hand from one
 * buffer, and PlayToEnd decodes the file through a GStreamer pipeline. Both report failure in the
 * returned struct, leaving ok false and putting a reason in error. The header walk is recursive
 * and appends to one shared AviInfo, so the order of chunks decides which stream a format belongs
 * to. GStreamer must be initialised before PlayToEnd is called.
 */
#include "capture/AviProbe.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quor::capture_test {

namespace {

// memcpy permits unaligned offsets. There is no bounds check, so callers test the chunk size
// first.
std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
  std::uint16_t v = 0;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

// Walks the chunks in [begin, end), descending into LIST chunks.
void Walk(const std::string& b, std::size_t begin, std::size_t end, AviInfo& info) {
  std::size_t at = begin;
  while (at + 8 <= end) {
    const std::string id = b.substr(at, 4);
    const std::uint32_t size = U32(b, at + 4);
    const std::size_t body = at + 8;
    // A chunk reaching past the range, such as frame data cut off by the read limit, ends the
    // walk; streams already found are kept.
    if (body + size > end) break;
    if (id == "LIST" && size >= 4) {
      const std::string kind = b.substr(body, 4);
      // The four bytes of list kind are skipped before descending. Other lists are stepped over
      // whole.
      if (kind == "hdrl" || kind == "strl") Walk(b, body + 4, body + size, info);
    } else if (id == "strh" && size >= 8) {
      AviStream s;
      s.type = b.substr(body, 4);
      info.streams.push_back(s);
    } else if (id == "strf" && !info.streams.empty()) {
      // A strf chunk names no stream; it describes the strh that came last.
      AviStream& s = info.streams.back();
      if (s.type == "vids" && size >= 40) {
        s.width = static_cast<int>(U32(b, body + 4));
        s.height = static_cast<int>(U32(b, body + 8));
        s.compression = b.substr(body + 16, 4);
      } else if (s.type == "auds" && size >= 2) {
        s.formatTag = U16(b, body);
      }
    }
    // Chunks are padded to even length: a body of 5 bytes at offset 20 puts the next header at 26.
    at = body + size + (size & 1);
  }
}

}  // namespace

AviInfo ReadAvi(const std::string& path) {
  AviInfo info;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    info.error = "cannot open " + path;
    return info;
  }
  // The headers sit at the start; the first megabyte holds them.
  std::string b(1 << 20, '\0');
  in.read(b.data(), static_cast<std::streamsize>(b.size()));
  // A file shorter than the buffer sets the stream's fail state, yet gcount still gives the bytes
  // read.
  b.resize(static_cast<std::size_t>(in.gcount()));
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "AVI ") != 0) {
    info.error = "not an AVI file (" + std::to_string(b.size()) + " bytes)";
    return info;
  }
  Walk(b, 12, b.size(), info);
  info.ok = !info.streams.empty();
  if (!info.ok) info.error = "no stream headers";
  return info;
}

PlayResult PlayToEnd(const std::string& path) {
  PlayResult r;
  GError* err = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &err);
  if (!uri) {
    r.error = err ? err->message : "no uri";
    if (err) g_error_free(err);
    return r;
  }
  GstElement* play = gst_element_factory_make("playbin", nullptr);
  GstElement* vsink = gst_element_factory_make("fakesink", nullptr);
  GstElement* asink = gst_element_factory_make("fakesink", nullptr);
  if (!play || !vsink || !asink) {
    r.error = "playbin or fakesink missing";
    g_free(uri);
    return r;
  }
  // Without clock sync the sinks take data as fast as it decodes, so the wait below limits
  // decoding time, not recording length.
  g_object_set(vsink, "sync", FALSE, nullptr);
  g_object_set(asink, "sync", FALSE, nullptr);
  // Video and audio only (flags 0x3): playbin's soft volume would make a
  // volume element that GStreamer 1.22 never frees, and the leak check
  // would count it against the program.
  g_object_set(play, "uri", uri, "video-sink", vsink, "audio-sink", asink, "flags", 0x3, nullptr);
  // The loudest sample tells a recorded sound from silence filled in.
  GstPad* asinkPad = gst_element_get_static_pad(asink, "sink");
  gst_pad_add_probe(
      asinkPad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad* pad, GstPadProbeInfo* info, gpointer peak) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        const gchar* format = caps ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "format") : nullptr;
        // Samples in another format are not measured, so audioPeak then stays -1.
        const bool s16 = format && g_str_equal(format, "S16LE");
        if (caps) gst_caps_unref(caps);
        GstMapInfo map;
        if (s16 && gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ)) {
          int& p = *static_cast<int*>(peak);
          for (gsize i = 0; i + 1 < map.size; i += 2) {
            // Bytes 00 80 become -32768; widening to int first lets its magnitude, 32768, be held.
            const int v = static_cast<gint16>(map.data[i] | (map.data[i + 1] << 8));
            p = std::max(p, v < 0 ? -v : v);
          }
          gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
        }
        return GST_PAD_PROBE_OK;
      },
      &r.audioPeak, nullptr);
  gst_object_unref(asinkPad);
  g_free(uri);
  gst_element_set_state(play, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(play);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (!msg) {
    r.error = "no end of stream within 20 s";
  } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(msg, &e, nullptr);
    r.error = e ? e->message : "error";
    if (e) g_error_free(e);
  } else {
    r.ok = true;
    gint64 pos = 0;
    // Position is in nanoseconds: 2500000000 gives 2.5. If the query fails, seconds stays 0 while
    // ok remains true.
    if (gst_element_query_position(play, GST_FORMAT_TIME, &pos)) r.seconds = static_cast<double>(pos) / GST_SECOND;
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  // Stopping the pipeline ends its streaming threads, so the probe no longer writes into r when it
  // is returned.
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
  return r;
}

}  // namespace quor::capture_test
