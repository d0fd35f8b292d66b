#ifndef VELA_TOOLS_MANUAL_H
#define VELA_TOOLS_MANUAL_H

// Where a tool's --help sends its reader for the details: a document that the tools' package
// installs beside them (a manual page on Linux, tools.md in the Windows package).
#if defined(_WIN32)
#define VELA_TOOLS_MANUAL(tool) "docs\\tools.md in the package's share\\doc\\VelaCoreSDK folder"
#else
#define VELA_TOOLS_MANUAL(tool) "the manual page, man " tool
#endif

#endif
