// Paths of the web content image and of what the daemon reads inside it.
//
// The image is a read-only cramfs file system holding the pages, the message
// catalogues and the USB name list. It is mounted on kWebImageMountPoint; a new
// image waiting to be installed replaces it at the next mount. These are
// appliance paths: callers pass them through appPath() before a system call.
#pragma once

#include <stddef.h>

// The installed image and the new image waiting to replace it.
namespace vym::files {

inline constexpr const char *kWebImageFile = "/flash/vym.cramfs";
inline constexpr const char *kPendingWebImageFile = "/tmp/tmp.cramfs";

// Where the image is mounted, read-only.
inline constexpr const char *kWebImageMountPoint = "/romfs";

// Page files by URL path: the directory followed by the URL's path, trying each
// extension in this order; a directory tries kDirectoryIndexName followed by
// each extension.
inline constexpr const char *kTemplateDir = "/romfs/templates";
inline constexpr const char *kTemplateExtensions[] = {"html", "htm", "mlc", "php", "cgi"};
inline constexpr size_t kTemplateExtensionCount =
    sizeof(kTemplateExtensions) / sizeof(kTemplateExtensions[0]);
inline constexpr const char *kDirectoryIndexName = "index.";

// A product with a model name of its own has its page directory here, followed
// by the model name.
inline constexpr const char *kModelPageDirPrefix = "/romfs/";
// Custom pages, looked up only while the custom-pages switch is on.
inline constexpr const char *kCustomPageDir = "/romfs/custom";

// The message catalogues (kLocaleDir) are named in core/text/translation.h.

// The USB vendor and product name list.
inline constexpr const char *kUsbIdsFile = "/romfs/usb.ids";

// URL paths of pages the daemon itself points to. A help page is the prefix, a
// two-letter language code and the suffix ("/help/helpen.html").
inline constexpr const char *kHelpPagePrefix = "/help/help";
inline constexpr const char *kHelpPageSuffix = ".html";
inline constexpr const char *kWaitPage = "/wait4.html";

} // namespace vym::files
