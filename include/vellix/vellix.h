// Umbrella header of the Vellix PDF library.
#pragma once

#include "Classes.h"
#include "CodePages.h"
#include "Fonts.h"
#include "Graphics.h"
#include "Metafile.h"
#include "SysUtils.h"
#include "VLXFonts.h"
#include "VLXObjects.h"
#include "VLXBarcode.h"
#include "VLXCCITT.h"
#include "VLXCrypt.h"
#include "VLXDoc.h"
#include "Graphics.h"
#include "VLXImage.h"
#include "VLXTypes.h"
#include "VLXZLib.h"
