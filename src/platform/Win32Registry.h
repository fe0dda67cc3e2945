#pragma once
// Windows only: the registry's tests, with a folder set (SetRegistryFolder), make the
// machine's keys refuse writes as they do for an operator who is not an administrator.
namespace cport {

void SetMachineKeysReadOnly(bool readOnly);

} // namespace cport
