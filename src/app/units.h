// Start-up and shut-down of the library's units, in their fixed order. It
// lives above every unit it starts: the platform's, the readers' registry and
// the GIF container and the chunk-based PNG graphic.
#pragma once

namespace zembo {

// The platform's graphics unit: the picture registry knows wmf, emf, ico, bmp.
void InitializeGraphicsUnit();
void FinalizeGraphicsUnit();
// The platform's JPEG unit: jpeg, jpg.
void InitializeJPEGUnit();
void FinalizeJPEGUnit();

// Every unit in order (graphics, JPEG, graphic framework, GIF container, PNG object, ...); and the
// finalisations in reverse. Safe to call again after FinalizeUnits.
void InitializeUnits();
void FinalizeUnits();

}  // namespace zembo
