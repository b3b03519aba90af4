#pragma once

#include <array>

namespace tarnwick {

// Resource numbers of the skin pictures the window and the dialogs load by number.
enum SkinResourceId : int {
    kIconApp = 128,
    kBmpRecordHover = 130,    // record dot on an orange disc
    kBmpRecord = 132,         // record dot on a yellow disc
    kBmpSpeaker = 136,
    kBmpSpeakerHover = 137,
    kBmpBrowse = 138,
    kBmpBrowseHover = 139,
    kBmpChange = 142,
    kBmpChangeHover = 143,
    kBmpCloseBox = 144,
    kBmpCloseBoxHover = 145,
    kBmpClose = 146,
    kBmpCloseHover = 147,
    kBmpHelp = 148,
    kBmpHelpHover = 149,
    kBmpMinimise = 150,
    kBmpMinimiseHover = 151,
    kBmpOption = 152,
    kBmpOptionHover = 153,
    kBmpPause = 154,
    kBmpPauseDown = 155,
    kBmpSchedule = 158,
    kBmpScheduleHover = 159,
    kBmpMainBackground = 164, // 550 x 403, the main window's skin
    kBmpOptionsBackground = 168,
    kBmpRecordDown = 170,     // stop square, shown while the Record box is checked
    kBmpNewTrack = 171,
    kBmpNewTrackHover = 172,
};

// The files in res/skin/ are named by their role; this table is the only place that ties a
// resource number to its file. tools/make_skin.cpp writes the files under these names.
struct SkinPicture {
    SkinResourceId id;
    const char* fileName;
};
inline constexpr std::array<SkinPicture, 27> kSkinPictures{{
    {kBmpRecordHover, "record_hover.png"},
    {kBmpRecord, "record_normal.png"},
    {kBmpSpeaker, "speaker_normal.png"},
    {kBmpSpeakerHover, "speaker_hover.png"},
    {kBmpBrowse, "browse_normal.png"},
    {kBmpBrowseHover, "browse_hover.png"},
    {kBmpChange, "change_normal.png"},
    {kBmpChangeHover, "change_hover.png"},
    {kBmpCloseBox, "close_box_normal.png"},
    {kBmpCloseBoxHover, "close_box_hover.png"},
    {kBmpClose, "close_normal.png"},
    {kBmpCloseHover, "close_hover.png"},
    {kBmpHelp, "help_normal.png"},
    {kBmpHelpHover, "help_hover.png"},
    {kBmpMinimise, "minimise_normal.png"},
    {kBmpMinimiseHover, "minimise_hover.png"},
    {kBmpOption, "option_normal.png"},
    {kBmpOptionHover, "option_hover.png"},
    {kBmpPause, "pause_normal.png"},
    {kBmpPauseDown, "pause_down.png"},
    {kBmpSchedule, "schedule_normal.png"},
    {kBmpScheduleHover, "schedule_hover.png"},
    {kBmpMainBackground, "main_background.png"},
    {kBmpOptionsBackground, "options_background.png"},
    {kBmpRecordDown, "record_down.png"},
    {kBmpNewTrack, "new_track_normal.png"},
    {kBmpNewTrackHover, "new_track_hover.png"},
}};

// The program's icon (kIconApp) comes in one file per size.
struct AppIconPicture {
    int size;
    const char* fileName;
};
inline constexpr std::array<AppIconPicture, 7> kAppIconPictures{{
    {16, "app_icon_16.png"},
    {24, "app_icon_24.png"},
    {32, "app_icon_32.png"},
    {48, "app_icon_48.png"},
    {64, "app_icon_64.png"},
    {128, "app_icon_128.png"},
    {256, "app_icon_256.png"},
}};

// The file name of the skin picture with the given resource number, or nullptr when there is
// no such picture.
constexpr const char* SkinPictureFileName(int resourceId)
{
    for (const SkinPicture& picture : kSkinPictures)
        if (picture.id == resourceId)
            return picture.fileName;
    return nullptr;
}

} // namespace tarnwick
