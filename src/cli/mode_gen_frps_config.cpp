/*
 * Prints the TOML rendered from the stored frps settings. renderStored assembles a whole App to
 * reach them, and that creates data_dir and stores missing settings, so this mode writes to disk
 * although it only prints.
 */
#include <cstdio>

#include "app/app.h"
#include "bundled/extract.h"
#include "cli/modes.h"
#include "util/log.h"

namespace tollgard::cli {
namespace {

util::Result<std::string> renderStored(config::Config& cfg) {
  auto app = TRY(app::App::New(cfg));
  auto settings = TRY(app->Service().GetFrpsSettings());
  return app->Service().RenderFrpsTOML(settings);
}

}  // namespace

int printFrpsConfig(config::Config& cfg) {
  bundled::WriteOutCarriedFrps(cfg);
  auto text = renderStored(cfg);
  if (!text) {
    util::log::Error("生成配置失败", {{"err", text.error().message()}});
    return 1;
  }
  // Written by length rather than as a format string, so a percent sign in the text comes out
  // unchanged.
  std::fwrite(text->data(), 1, text->size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace tollgard::cli
