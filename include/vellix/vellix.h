// Umbrella header of the Vellix PDF library.
#pragma once

#include "Classes.h"
#include "SysUtils.h"
#include "VLXObjects.h"
#include "VLXCrypt.h"
#include "VLXDoc.h"
#include "Graphics.h"
#include "VLXImage.h"
#include "VLXTypes.h"
#include "VLXZLib.h"
