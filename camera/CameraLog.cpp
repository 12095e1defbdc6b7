#include "camera/CameraLog.h"

Q_LOGGING_CATEGORY(lcCamera, "tarn.camera")
