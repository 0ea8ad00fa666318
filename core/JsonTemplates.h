#pragma once
// Skeletons of the JSON documents the program reports about itself. Each
// carries its schema version and every key in its final order and nesting;
// a reader copies one, parses it, replaces values by key path and writes the
// document out. Single-line texts, constant-initialised, one definition.

// Schema version 3.
inline constexpr const char kDeviceInfoTemplate[] =
    R"({"schema_version": 3,"language": "","manufacturer": "","model": "","mac_address": ""})";

// Schema version 3.
inline constexpr const char kAppOsTypeTemplate[] = R"({"schema_version": 3,"app_os_type": "windows"})";

// Schema version 4; "use_time" and "use_count" hold the same 21 function keys.
inline constexpr const char kUsageStatisticsTemplate[] =
    R"({"schema_version": 4,"mac_address": "","os_type": "windows","os_version": "","manufacturer": "",)"
    R"("model": "","app_version": "","resolution": {"width": 0,"height": 0},)"
    R"("location": {"latitude": 0,"longitude": 0},"language": "","country": "",)"
    R"("use_time": {"photo": 0,"camera": 0,"music": 0,"video": 0,"dlna": 0,"ovmirror": 0,)"
    R"("document": 0,"web": 0,"setting": 0,"ovair": 0,"cloud_video": 0,"map": 0,"cloud_storage": 0,)"
    R"("tv": 0,"split_screen": 0,"tovana": 0,"comment": 0,"update": 0,"news": 0,"messages": 0,)"
    R"("sketch": 0},)"
    R"("use_count": {"photo": 0,"camera": 0,"music": 0,"video": 0,"dlna": 0,"ovmirror": 0,)"
    R"("document": 0,"web": 0,"setting": 0,"ovair": 0,"cloud_video": 0,"map": 0,"cloud_storage": 0,)"
    R"("tv": 0,"split_screen": 0,"tovana": 0,"comment": 0,"update": 0,"news": 0,"messages": 0,)"
    R"("sketch": 0}})";
