#pragma once

// The measures and fixed tints of an open chat's message list, logical pixels. The row layout
// and the row painters read them from here; where a measure is one of the theme's own (the
// small and large radii, the body and small font sizes) it is that one.

#include "core/theme/theme.h"

#include <QColor>
#include <QtGlobal>

namespace nalvo {

struct ChatListMetrics {
    // The list around the rows.
    static constexpr int sideMargin = 12; // between the list's edges and the blocks
    static constexpr int markColumn = 34; // the selection marks' column in selection mode
    static constexpr int loaderHeight = 40; // the row above the oldest message while more exist
    static constexpr int loaderSpinner = 18;
    static constexpr qreal loaderSpinnerStroke = 2;
    static constexpr int bottomPadding = 8; // below the newest row
    static constexpr int nearMarginMin = 200; // rows laid out at least this far off screen
    static constexpr int wheelStep = 40;
    static constexpr double bubbleShare = 0.42; // of the window's width
    static constexpr int bubbleMinWidth = 160;
    static constexpr int cachedBlocks = 64; // rows keeping a picture of their block

    // Time separators.
    static constexpr int separatorHeight = 30;
    static constexpr int separatorTop = 6;
    static constexpr int separatorPillHeight = 20;
    static constexpr int separatorPillPadding = 16; // both sides together
    static constexpr int separatorPillRadius = 10;
    static constexpr double separatorPillAlphaLight = 0.7;
    static constexpr double separatorPillAlphaDark = 0.35;

    // The row's frame (highlight) and selection mark.
    static constexpr int frameInset = 6;
    static constexpr int frameRadius = 8;
    static constexpr double highlightAlpha = 0.35;
    static constexpr int markInset = 4;
    static constexpr int markSize = 20;
    static constexpr qreal markStroke = 2;
    static constexpr qreal markRing = 1.5;

    // Notices (recalls, system lines).
    static constexpr int noticeFont = Theme::fontSmall;
    static constexpr int noticeLine = 17;
    static constexpr int noticePadding = 8; // above and below
    static constexpr int noticeMinWidth = 40;

    // Bubble rows.
    static constexpr int rowPadding = 6; // above and below
    static constexpr int avatar = 28;
    static constexpr int gapText = 6; // between avatar and column, text bodies
    static constexpr int gapMedia = 8; // the same, media bodies
    static constexpr int nameFont = Theme::fontSmall;
    static constexpr int nameHeight = 18; // the group sender's line above the body
    static constexpr int nameLine = 16;

    static constexpr int textFont = Theme::fontBody;
    static constexpr qreal textLine = Theme::fontBody * 1.4;
    static constexpr int bubblePadX = 12;
    static constexpr int bubblePadY = 9;
    static constexpr int bubbleTail = 6;
    static constexpr int bubbleRadius = Theme::radius;
    static constexpr qreal bubbleBorder = 0.5; // others' bubbles only

    // The quote block inside a bubble.
    static constexpr int quoteFont = Theme::fontSmall;
    static constexpr int quotePadY = 6;
    static constexpr int quoteLine = 16;
    static constexpr int quoteNameGap = 3;
    static constexpr int quoteGap = 8; // between the quote and the body
    static constexpr qreal quoteBar = 2.5;
    static constexpr int quoteTextInset = 8; // after the bar, and on the right
    static constexpr int quoteRadius = Theme::radiusSmall;
    static constexpr double quoteTextAlpha = 0.92;
    static constexpr double quoteBarAlphaMine = 0.62;
    static constexpr double quoteTintLight = 0.065;
    static constexpr double quoteTintDark = 0.16;
    static constexpr double quoteDarkenMine = 0.3;

    // The status under own bodies.
    static constexpr int statusFont = 11;
    static constexpr int statusGap = 3; // below the body
    static constexpr int statusLine = 15;
    static constexpr int statusSpinner = 12;
    static constexpr qreal statusSpinnerStroke = 1.6;
    static constexpr int statusMaxWidth = 240;
    static constexpr int statusIcon = 12;
    static constexpr qreal statusIconTop = 1.5;
    static constexpr int statusTextIndent = 15; // past the error icon

    // Media bodies.
    static constexpr int mediaRadius = Theme::radius;
    static constexpr int stickerRadius = 8;
    static constexpr int pictureDecodeWidth = 720;
    static constexpr int stickerDecodeWidth = 280;
    static constexpr int pictureSpinner = 22;
    static constexpr qreal pictureSpinnerStroke = 2;
    static constexpr int brokenMark = 32;
    static constexpr int brokenMarkSticker = 28;
    static constexpr int uploadSpinner = 38;
    static constexpr qreal uploadSpinnerStroke = 3;
    static constexpr int uploadSpinnerRise = 11; // above the centre
    static constexpr int uploadPercentGap = 8; // below the spinner
    static constexpr int uploadPercentHeight = 18;

    static constexpr int videoWidth = 200;
    static constexpr int videoHeight = 130;
    static constexpr int videoVeil = 44;
    static constexpr int captionInset = 10;
    static constexpr int captionBottom = 22;
    static constexpr int captionHeight = 16;

    static constexpr qreal tileInset = 0.25; // file and voice tiles
    static constexpr qreal tileBorder = 0.5;
    static constexpr int tileRadius = Theme::radius;

    static constexpr int fileMinWidth = 180;
    static constexpr int fileMaxWidth = 280;
    static constexpr int filePad = 12; // around the icon
    static constexpr int fileIconTile = 42;
    static constexpr int fileIconRadius = Theme::radiusSmall;
    static constexpr int fileIcon = 24;
    static constexpr int fileSpinner = 20;
    static constexpr qreal fileSpinnerStroke = 2.2;
    static constexpr int fileTextGap = 10; // between the icon and the name
    static constexpr int filePadRight = 14;
    static constexpr qreal fileNamePx = 13.5;
    static constexpr qreal fileNameLine = 17.6;
    static constexpr int fileNameLines = 2;
    static constexpr int fileStatusGap = 3;
    static constexpr int fileStatusLine = 14;
    static constexpr int fileVerticalPad = 24; // above and below together

    static constexpr int voiceMaxWidth = 220;
    static constexpr int voiceHeight = 58;
    static constexpr int voicePad = 12;
    static constexpr int voiceIcon = 30;
    static constexpr int voiceTextGap = 10;
    static constexpr int voicePadRight = 16;
    static constexpr int voiceTextRight = 8;
    static constexpr int voiceTitleTop = 10;
    static constexpr int voiceTitleHeight = 20;
    static constexpr int voiceSubTop = 31;
    static constexpr int voiceSubHeight = 16;
    static constexpr double subTextAlpha = 0.8;

    // Fixed tints (the chat palette itself is ChatBubbleColors).
    static constexpr QRgb bubbleShadow = 0x0C000000; // black, one pixel down
    static constexpr QRgb otherBorderLight = 0xFFE8E8E8;
    static constexpr QRgb otherBorderDark = 0x1FFFFFFF;
    static constexpr QRgb videoBackground = 0xFF2A2A2E;
    static constexpr QRgb videoVeilTint = 0x59000000;
    static constexpr QRgb captionTint = 0xB3FFFFFF;
    static constexpr QRgb picturePlaceholder = 0xFFEFF1F4;
    static constexpr int placeholderFadeMs = 1000; // a loaded picture's placeholder fades out
    static constexpr QRgb brokenMarkTint = 0xFF9AA0A6;
    static constexpr QRgb uploadVeil = 0x6B000000;
    static constexpr QRgb uploadTrack = 0x3CFFFFFF;
    static constexpr QRgb fileIconTileMine = 0x26FFFFFF;
    static constexpr double fileIconTileAlpha = 0.07;
    static constexpr QRgb selectionOnMine = 0x5AFFFFFF;
    static constexpr QRgb selectionOnOther = 0x4614B8A6;

    // The estimate of a line's width before it is laid out: what a glyph of each sort takes,
    // at the body's and at the notices' size. Wide is from U+2E80 up (CJK, and each half of
    // a surrogate pair).
    struct GlyphGuess {
        qreal wide;
        qreal space;
        qreal other;
    };
    static constexpr GlyphGuess textGuess{14, 4, 7.5};
    static constexpr GlyphGuess noticeGuess{12, 3.5, 6.5};
};

} // namespace nalvo
