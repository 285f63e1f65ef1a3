#pragma once

// The pictures of the resource bundle, by where the window shows them.

namespace artgen {

void drawStatusPictures(); // mypic/: the status page's captions
void drawParameterPictures(); // mypic/: the parameter page's captions
void drawConnectionPictures(); // mypic/: the connection page, linked and not
void drawMenuPictures(); // image/: the navigation bar and the rest of the image collection
void drawIndicators(); // qss/blacksoft/: the style sheet's indicators and arrows

} // namespace artgen
