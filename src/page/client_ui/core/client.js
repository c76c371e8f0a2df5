// The program's script object (cvclient.js makes it from the native object before any module runs).
export const CVClient = globalThis.CVClient;
