// Which listed devices a fleet run takes: --all-compatible takes those the file fits, by their
// listed identity, as the run's compatibility rules judge it; --skip-current leaves those that
// already run the file's firmware.
#pragma once

#include "firmware/FirmwareImage.h"

// The file fits the device: compatible as it stands or after a technology change.
bool FileFits(const FirmwareImage& image, const FirmwareIdentity& listed);

// The device's listed identity equals the file's: product, firmware id and build, and the
// micro-controller version where the file carries an image for it. A file that leaves out its
// build, or the version of the image it carries, cannot be told current.
bool HoldsFileFirmware(const FirmwareImage& image, const FirmwareIdentity& listed);
