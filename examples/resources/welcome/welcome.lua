-- Greets players in chat and answers /players; written in Lua.
local greeted = 0

addEventHandler("OnPlayerJoined", function(event, client)
	greeted = greeted + 1
	message(client.name .. " joined (player number " .. greeted .. " since start)")
end)

addCommandHandler("players", function(command, parameters, client)
	messageClient(#getClients() .. " players online", client)
end)

print("welcome: running")
