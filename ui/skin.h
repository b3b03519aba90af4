#pragma once

#include <QIcon>
#include <QPixmap>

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

// The skin bitmap with the given resource number (130-172, 164, 168), or a null pixmap
// when there is no such bitmap. The picture is decoded once and then shared. GUI thread,
// with a QGuiApplication. The main background (164) is made to be stretched over the
// window's 537 x 401 client area and shown enabled (a disabled QLabel greys its picture).
QPixmap SkinBitmap(int resourceId);

// The program's icon (resource 128) in every size the skin provides.
QIcon AppIcon();

} // namespace tarnwick
