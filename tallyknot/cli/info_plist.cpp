// The information property list that a macOS build embeds for the reminders
// permission prompt. Nothing on this system reads it; it stays in its own section of
// the executable so the program carries the same description wherever it runs.

namespace tallyknot {

[[gnu::used, gnu::section(".tallyknot_info_plist")]] extern const char kInfoPropertyList[] =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>app.mossling.tallyknot</string>
  <key>CFBundleName</key>
  <string>tallyknot</string>
  <key>CFBundleExecutable</key>
  <string>tallyknot</string>
  <key>CFBundlePackageType</key>
  <string>APPL</string>
  <key>CFBundleShortVersionString</key>
  <string>0.1.1</string>
  <key>CFBundleVersion</key>
  <string>0.1.1</string>
  <key>NSRemindersUsageDescription</key>
  <string>Manage your reminders from the terminal.</string>
</dict>
</plist>
)";

}  // namespace tallyknot
