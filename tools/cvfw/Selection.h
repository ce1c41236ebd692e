// Which listed devices a fleet run takes: --all-compatible takes those the file fits, by their
// listed identity, as the run's compatibility rules judge it.
#pragma once

#include "firmware/FirmwareImage.h"

// The file fits the device: compatible as it stands or after a technology change.
bool FileFits(const FirmwareImage& image, const FirmwareIdentity& listed);
