// Config.xml as the program meets it at start: any bytes in the file, then
// LoadSettings (load, restore, reads, CharFormat decode, album folder). A
// loaded document must also survive Save and a second Load with every
// setting's text unchanged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <string>

#include "app/AppSettings.h"
#include "app/QuorCamera.h"
#include "platform/ui/AfxMessage.h"

namespace {

std::string g_dir;  // scratch program directory

const char* const kKeys[] = {"DisplaySize", "PhotoSize",   "FoldPath",  "ReversalV", "ReversalH",
                             "CharFormat",  "TextContent", "PhotoFrame", "MosaicWidth", "Frequency",
                             "ZoomOut",     "Language",    "VideoDisplayName", "AudioDisplayName"};

void WriteRaw(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when possible: every restore and save flushes to disk.
  std::string tmpl = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/quor-config-fuzz-XXXXXX" : "/tmp/quor-config-fuzz-XXXXXX";
  if (!::mkdtemp(tmpl.data())) std::abort();
  g_dir = tmpl + "/";
  std::atexit([] { std::filesystem::remove_all(g_dir); });
  // The picture folder fallback creates folders: keep them in the scratch folder.
  ::setenv("HOME", (g_dir + "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (g_dir + "config").c_str(), 1);
  ::unsetenv("XDG_PICTURES_DIR");
  SetMessageBoxHandler([](const std::string&, const std::string&, UINT) { return IDOK; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteRaw(g_dir + "Config.xml", data, size);
  theApp.m_strModuleDir = g_dir;
  theApp.m_strDataDir = theApp.m_strModuleDir;
  theApp.m_config = CBrelParser();
  AppSettings = CAppSettings();
  if (!theApp.LoadSettings()) return 0;

  CBrelParser& first = theApp.m_config;
  if (!first.Save(g_dir + "Again.xml")) std::abort();
  CBrelParser second;
  if (!second.Load(g_dir + "Again.xml")) std::abort();
  first.ResetPos();
  first.FindFirstElem("Setting");
  first.IntoElem();
  second.ResetPos();
  second.FindFirstElem("Setting");
  second.IntoElem();
  for (const char* key : kKeys)
    if (first.GetFirstData(key) != second.GetFirstData(key)) std::abort();
  return 0;
}
