// Start-up and shut-down of the library's units, in their fixed order. It
// lives with the readers because the registrations name every reader class.
#pragma once

namespace zembo {

// The platform's graphics unit: the picture registry knows wmf, emf, ico, bmp.
void InitializeGraphicsUnit();
void FinalizeGraphicsUnit();
// The platform's JPEG unit: jpeg, jpg.
void InitializeJPEGUnit();
void FinalizeJPEGUnit();

// The graphic framework: creates the format registry and registers every
// reader and extension it knows (format_registrations.cpp); and removes them.
void InitializeGraphicFramework();
void FinalizeGraphicFramework();

// Every unit in order (graphics, JPEG, graphic framework, PNG object, ...); and the
// finalisations in reverse. Safe to call again after FinalizeUnits.
void InitializeUnits();
void FinalizeUnits();

}  // namespace zembo
