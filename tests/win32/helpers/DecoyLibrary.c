/* A DLL named like the simulator, put in the current folder and on PATH: it must never load. */
__declspec(dllexport) int CvDecoyMarker(void) {
    return 1;
}
