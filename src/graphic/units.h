// Start-up and shut-down of the library's units, in their fixed order.
#pragma once

namespace zembo {

// The platform's graphics unit: the picture registry knows wmf, emf, ico, bmp.
void InitializeGraphicsUnit();
void FinalizeGraphicsUnit();
// The platform's JPEG unit: jpeg, jpg.
void InitializeJPEGUnit();
void FinalizeJPEGUnit();

// Every unit in order (graphics, JPEG, graphic framework, ...); and the
// finalisations in reverse. Safe to call again after FinalizeUnits.
void InitializeUnits();
void FinalizeUnits();

}  // namespace zembo
