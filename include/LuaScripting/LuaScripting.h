// The Lua engine behind the scripting facade: one state, one sandbox table per resource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine/Scripting.h"

namespace Astrel3D {

class CLuaEngine;

class CLuaScripting : public CScriptingVM
{
public:
	static constexpr const char* ENGINE_NAME = "Lua";
	// 256 MiB for all resources together: an allocation past it fails the script with
	// "not enough memory", never the server.
	static constexpr size_t DEFAULT_MEMORY_LIMIT = 256u * 1024 * 1024;

	explicit CLuaScripting(CScripting* pScripting);
	~CLuaScripting() override;

	bool DefineClasses() override;
	void Shutdown() override;
	void CollectGarbage() override;
	CScriptEnvironment* CreateEnvironment(const char* szName) override;
	const char* GetEngineName() const override { return ENGINE_NAME; }
	uint64_t GetMemoryUsed() const override;
	void MeasureMemory() override;

	// How long one entry into scripts may run before it is stopped with "script timed out".
	void SetTimeLimit(uint32_t uiMilliseconds);
	void SetMemoryLimit(size_t bytes);
	CLuaEngine* GetEngine() const { return m_pEngine.get(); }

private:
	std::unique_ptr<CLuaEngine> m_pEngine;
};

}
