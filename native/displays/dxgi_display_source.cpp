#include "displays/display_source.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <dxgi.h>

#include <cstdio>
#include <memory>

namespace mirrant {
namespace {

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease>;

std::string wide_to_utf8(const wchar_t* text, int length) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  }
  return out;
}

// The system's own description of an HRESULT, with the code for searching.
std::string describe_failure(HRESULT result) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    text = wide_to_utf8(buffer, static_cast<int>(length));
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer) LocalFree(buffer);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return text.empty() ? std::string(code) : text + " (" + code + ")";
}

std::optional<OutputDescription> describe(IDXGIOutput& output) {
  DXGI_OUTPUT_DESC description{};
  if (FAILED(output.GetDesc(&description))) return std::nullopt;
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const RECT& rect = description.DesktopCoordinates;
  return OutputDescription{device_name_to_utf8(reinterpret_cast<const char16_t*>(description.DeviceName),
                                               sizeof(description.DeviceName) / sizeof(wchar_t)),
                           OutputRect{rect.left, rect.top, rect.right, rect.bottom}};
}

AdapterOutputs list_outputs(IDXGIAdapter1& adapter) {
  AdapterOutputs outputs;
  // The first failure (normally DXGI_ERROR_NOT_FOUND) ends the walk.
  for (UINT number = 0;; ++number) {
    IDXGIOutput* raw = nullptr;
    if (FAILED(adapter.EnumOutputs(number, &raw)) || !raw) break;
    ComPtr<IDXGIOutput> output(raw);
    outputs.push_back(describe(*output));
  }
  return outputs;
}

class DxgiDisplaySource : public DisplaySource {
 public:
  std::variant<std::vector<AdapterOutputs>, CaptureError> adapters() override {
    IDXGIFactory1* raw_factory = nullptr;
    HRESULT created = CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&raw_factory));
    if (FAILED(created) || !raw_factory) {
      return CaptureError::Os("CreateDXGIFactory1: " + describe_failure(created));
    }
    ComPtr<IDXGIFactory1> factory(raw_factory);
    std::vector<AdapterOutputs> adapters;
    for (UINT number = 0;; ++number) {
      IDXGIAdapter1* raw_adapter = nullptr;
      if (FAILED(factory->EnumAdapters1(number, &raw_adapter)) || !raw_adapter) {
        break;
      }
      ComPtr<IDXGIAdapter1> adapter(raw_adapter);
      adapters.push_back(list_outputs(*adapter));
    }
    return adapters;
  }
};

}  // namespace

std::unique_ptr<DisplaySource> DisplaySource::create() {
  return std::make_unique<DxgiDisplaySource>();
}

}  // namespace mirrant
